// Process entry of the plugin.
#include "app/app.h"

int main(int argc, char **argv) {
    Orvik::VARN::App app(argc, argv);
    return app.exec();
}
