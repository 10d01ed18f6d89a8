// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the main window looks beyond the places, sizes and texts of its controls:
//
//   FormFont         the window's font: a sans face at 11 px (8 points at 96 dpi)
//   IndicatorStyle   the application's style with check box and radio button indicators
//                    of 13 px and 3 px before their text, so that "0x3BC" fits its 49 px
//   MainIcon         the program's icon: title bar, tray, desktop entry
//   RenderPicture    one of the pictures below drawn at a size, for a picture control
//
// The pictures are SVG files compiled into the program.

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSize>

class QStyle;

inline constexpr char WiringPicture[] = ":/pictures/lpt-wiring.svg";  // Image1
inline constexpr char TracesPicture[] = ":/pictures/traces.svg";      // Image2
inline constexpr char MainIconPicture[] = ":/pictures/vantrel.svg";

inline constexpr char FormFontFamily[] = "Liberation Sans";
inline constexpr int FormFontPixelSize = 11;
inline constexpr int IndicatorSize = 13;
inline constexpr int IndicatorLabelSpacing = 3;

QFont FormFont();

// Made once and owned by the application object; the caller gives it to each control.
QStyle* IndicatorStyle();

QIcon MainIcon();

// `picture` scaled to `size` device-independent pixels, sharp at `devicePixelRatio`.
QPixmap RenderPicture(const char* picture, QSize size, qreal devicePixelRatio);
