#include "ui/application.h"
#include "ui/unit1.h"

#include <csignal>

int main(int argc, char* argv[]) {
    // Past a file size limit a write then fails with a message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    hamconv::Application application(argc, argv);
    hamconv::TForm1 form1;
    form1.show();
    return application.exec();
}
