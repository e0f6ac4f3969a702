// Writes the application icon as a PNG file, for the desktop's icon theme.
#include <cstdio>

#include "ui/qt/app_icon.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon_png OUTPUT.png\n");
        return 2;
    }
    return installer::qt::ApplicationIcon().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
