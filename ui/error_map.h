#pragma once
// Where a result falls short, as a picture: butteraugli's distance at each
// pixel in colours, over the picture in dimmed grey where no difference is
// seen, blue where one is just seen (1), through green and yellow to red where
// it plainly shows.

#include "conversion/encoding/frame.h"

#include <QImage>
#include <QString>

#include <span>

namespace hamconv {

// The map holds one distance a pixel of the source frame, row by row.
QImage errorMapImage(std::span<const float> map, const ham::Frame& source);

// The scale, for the caption.
QString errorMapScale();

}  // namespace hamconv
