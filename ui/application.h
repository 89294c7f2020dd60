#pragma once

#include <QApplication>

#include <functional>

namespace hamconv {

// The application object: every event handler of the program runs through
// runHandler, so a failure that leaves a handler is shown in one place.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // Runs an event handler; a failure that leaves it goes to the error box.
    static void runHandler(const std::function<void()>& handler);

    // The error box: OK returns to the window, Cancel ends the program at once.
    static void showError(const QString& message);

    // The error box's title and text for a failure's message.
    static QString errorTitle();
    static QString errorText(const QString& message);
};

}  // namespace hamconv
