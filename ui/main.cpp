#include "ui/application.h"
#include "ui/unit1.h"

int main(int argc, char* argv[]) {
    hamconv::Application application(argc, argv);
    hamconv::TForm1 form1;
    form1.show();
    return application.exec();
}
