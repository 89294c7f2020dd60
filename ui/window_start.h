#pragma once
// The window program's command line, and starting the window from it.

#include "conversion/encoding/quality_encoder.h"
#include "ui/remembered_choices.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace hamconv {

class TForm1;

struct WindowStart {
    QStringList pictures;  // none: the window starts empty, as it always has
    ham::EncoderSettings settings;  // from the options given alone: the standard encoder without diffusion unless asked
    ConversionChoices given;  // the options given, which take precedence over those remembered
};

// Answers --help and --version and ends the program, before any window system
// is needed, so that they work on a machine with no display. Returns when
// neither was asked for.
void answerHelpAndVersion(int argc, char* argv[]);

// Reads the arguments left once QApplication has taken its own. A usage
// error is reported on stderr and gives the exit status 2.
std::variant<WindowStart, int> parseWindowArguments(const QStringList& arguments);

// Shows the window with the choices and the state remembered from earlier runs,
// the options given taking precedence; once the event loop runs, converts the
// pictures (or opens the file) exactly as if chosen in the dialog, errors going
// to the same error box.
void startWindow(TForm1& form, const WindowStart& start);

}  // namespace hamconv
