// Writes the product's texts as the installer holds them, in its code page
// (Windows-1251), into a C++ source defining those of
// ui/logic/product_data.h: the introductory text of a UTF-8 file and the
// product's display name. Runs on the build machine while building, so that
// a character the code page lacks stops the build instead of showing as '?'.
//
//   make_product_texts OUTPUT.cpp INTRO_TEXT.txt DISPLAY_NAME
#include "tools/build/product_texts.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_product_texts OUTPUT.cpp INTRO_TEXT.txt DISPLAY_NAME\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream fileText;
    fileText << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "make_product_texts: cannot read the intro text \"%s\"\n", argv[2]);
        return 1;
    }
    std::string intro, name;
    try {
        intro = installer::IntroTextInCodePage(fileText.str(), argv[2]);
        name = installer::LineInCodePage(argv[3], "the display name");
        if (name.empty())
            throw installer::ProductTextError("the display name is empty");
    } catch (const installer::ProductTextError& error) {
        std::fprintf(stderr, "make_product_texts: %s\n", error.what());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Made by make_product_texts from the product's settings.\n"
           "#include \"ui/logic/product_data.h\"\n\n"
           "namespace installer {\n\n"
           "const char kIntroTextTemplate[] =\n    "
        << installer::CppLiteral(intro) << ";\nconst char kProductDisplayName[] = " << installer::CppLiteral(name)
        << ";\n\n}  // namespace installer\n";
    out.close();
    return out ? 0 : 1;
}
