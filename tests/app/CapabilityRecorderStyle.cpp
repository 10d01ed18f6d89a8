// SPDX-License-Identifier: GPL-3.0-or-later
// A Qt style plugin of the kind any user can put on QT_PLUGIN_PATH: as soon as the loader
// runs it, it records the capabilities the process holds (see CapabilityRecord.h) and ends
// the process with exit code 0, so that a test sees what such code could do and the program
// never gets as far as its window.

#include <QStylePlugin>

#include <unistd.h>

#include "tests/support/CapabilityRecord.h"

namespace {

__attribute__((constructor)) void RecordAndEnd()
{
    RecordCapabilities("plugin");
    _exit(0);
}

}  // namespace

class TCapabilityRecorderStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "CapabilityRecorderStyle.json")

public:
    QStyle* create(const QString&) override { return nullptr; }
};

#include "CapabilityRecorderStyle.moc"
