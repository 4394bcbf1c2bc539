// AppIcon: Ferrolink's icon, drawn in code at 48, 32 and 16 pixels with
// 32 bits per pixel (8-bit alpha), for the windows and the taskbar entry.
//
// The picture: two interlocked chain links, the near one in the radio's
// orange, the far one in steel, on a rounded dark-blue tile, with a short
// radio wave in the top-left corner.
#pragma once

#include <QIcon>
#include <QImage>

#include <array>

namespace ferrolink {

inline constexpr std::array<int, 3> kIconSizes = {48, 32, 16};

// One image of the icon, size x size pixels, premultiplied ARGB32.
QImage drawIconImage(int size);

// The icon with one pixmap for each of kIconSizes.
QIcon appIcon();

} // namespace ferrolink
