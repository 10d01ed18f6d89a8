// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a sample buffer in memory before a run writes it, so that no page fault lands
// inside the sampling loop: the first write to a fresh page costs the loop several
// microseconds on one sample.

#include <cstddef>

// Writes to every page of [data, data + size) without changing its contents, then locks
// the range in memory where the process may (RLIMIT_MEMLOCK or CAP_IPC_LOCK). Returns
// whether the lock was granted; the pages are touched either way.
bool MakeResident(void* data, std::size_t size);
