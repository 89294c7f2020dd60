#pragma once

#include "conversion/conversion_error.h"

#include <QApplication>

#include <functional>

namespace hamconv {

// A conversion's failure with the picture it befell: the error box gives the
// message, and beneath it the report the command line gives for that picture.
class PictureError : public ConversionError {
public:
    // The hint, when given, says what the user can do about it.
    PictureError(QString picture, const ConversionError& error, QString hint = {})
        : ConversionError(error), picture_(std::move(picture)), hint_(std::move(hint)) {}
    const QString& picture() const noexcept { return picture_; }

    // "PICTURE: MESSAGE: REASON", the picture left out where the message names it already.
    QString report() const;
    // The report, and beneath it the hint.
    QString details() const { return hint_.isEmpty() ? report() : report() + QStringLiteral("\n\n") + hint_; }

private:
    QString picture_;
    QString hint_;
};

// The application object: every event handler of the program runs through
// runHandler, so a failure that leaves a handler is shown in one place.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // Runs an event handler; a failure that leaves it goes to the error box.
    static void runHandler(const std::function<void()>& handler);

    // The error box: OK returns to the window, Cancel ends the program at once.
    // The details, when given, stand beneath the box's own text.
    static void showError(const QString& message, const QString& details = {});

    // The error box's title and text for a failure's message.
    static QString errorTitle();
    static QString errorText(const QString& message);
};

}  // namespace hamconv
