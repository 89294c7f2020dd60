#include "ui/application.h"
#include "ui/unit1.h"
#include "ui/window_start.h"

#include <csignal>
#include <variant>

int main(int argc, char* argv[]) {
    // Past a file size limit a write then fails with a message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    hamconv::answerHelpAndVersion(argc, argv);
    hamconv::Application application(argc, argv);
    const auto start = hamconv::parseWindowArguments(QCoreApplication::arguments());
    if (const int* exitStatus = std::get_if<int>(&start)) {
        return *exitStatus;
    }
    hamconv::TForm1 form1;
    hamconv::startWindow(form1, std::get<hamconv::WindowStart>(start));
    return application.exec();
}
