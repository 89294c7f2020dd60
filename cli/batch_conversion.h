#pragma once

#include "conversion/quality_encoder.h"

#include <QStringList>

namespace hamconv::cli {

struct BatchOptions {
    int jobs = 1;
    bool showProgress = false;
    ham::Encoder encoder = ham::Encoder::Standard;
    double dither = 0;  // 0 to 1
};

// Converts every picture, several at a time, reporting each failure on
// standard error as "hamconv-cli: PATH: MESSAGE". Returns the number that failed.
int convertBatch(const QStringList& pictures, const BatchOptions& options);

}  // namespace hamconv::cli
