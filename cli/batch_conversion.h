#pragma once

#include "conversion/reading/picture.h"
#include "conversion/encoding/amiga_display.h"
#include "conversion/encoding/quality_encoder.h"

#include <optional>

#include <QStringList>

namespace hamconv::cli {

struct BatchOptions {
    int jobs = 1;
    bool showProgress = false;
    ham::EncoderSettings encoding;  // encoder, diffusion, format, size, line changes
    Fit fit = Fit::Stretch;
    QString outputDir;  // empty: each HAM file goes next to its picture
    // One palette fitted to every picture of the batch together and used for
    // each (the entries held in encoding.palette kept), each colour weighed as
    // in the picture where it weighs most; saved as a GIMP palette at
    // writePalette unless that is empty.
    bool sharedPalette = false;
    QString writePalette;
    // ILBM formats: the raw files of the Amiga's layout beside each, in this plane order.
    std::optional<ham::PlaneOrder> raw;
};

// Converts every picture, several at a time, reporting each failure on
// standard error as "hamconv-cli: PATH: MESSAGE". With showProgress, ends with
// a summary line. Returns the number that failed (a palette that could not be
// written counting as one). SIGINT, SIGTERM or SIGHUP
// stop it: the pictures at work stop at their next row (a file being written
// is finished), and the program then ends by that signal, leaving no
// temporary file behind. A second signal ends it at once. With a shared
// palette every picture is read twice: once for the palette, once to convert.
int convertBatch(const QStringList& pictures, const BatchOptions& options);

// The pictures converted at once for --jobs asked: at most a few hundred,
// and no more than the descriptors the process may open allow.
int jobsThatFit(int asked);

// The line that ends a batch on a terminal: "40 pictures converted, 1 failed".
QString batchSummary(int converted, int failed);

}  // namespace hamconv::cli
