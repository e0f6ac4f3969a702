// Writes the application icon as a Windows icon file: the picture of
// app_icon.xpm, 32 x 32, 256 colours, with a transparency mask. Built and run
// on the build machine while the Windows executable is cross-built.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resources/app_icon.xpm"

namespace {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

bool MakeIcon(std::string& ico, std::string& error)
{
    int width = 0, height = 0, colours = 0, perPixel = 0;
    std::istringstream header(app_icon_xpm[0]);
    header >> width >> height >> colours >> perPixel;
    if (width != 32 || height != 32 || perPixel != 1 || colours < 1 || colours > 255) {
        error = "the picture is not 32 x 32 with one character a pixel and fewer than 256 colours";
        return false;
    }

    // Palette index 0 stays black for the see-through pixels ("None").
    std::vector<Rgb> palette(256);
    std::map<char, int> indexOf;
    std::map<char, bool> transparent;
    for (int i = 0; i < colours; ++i) {
        const std::string line = app_icon_xpm[1 + i];
        const char key = line[0];
        const std::string value = line.substr(line.rfind(' ') + 1);
        if (value == "None") {
            transparent[key] = true;
            indexOf[key] = 0;
            continue;
        }
        if (value.size() != 7 || value[0] != '#') {
            error = "unreadable colour: " + line;
            return false;
        }
        const auto rgb = static_cast<std::uint32_t>(std::stoul(value.substr(1), nullptr, 16));
        palette[1 + i] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb)};
        indexOf[key] = 1 + i;
    }

    // The image: colour indices, then the mask (a set bit is see-through),
    // both bottom row first, rows padded to 4 bytes.
    std::string pixels, mask;
    for (int y = height - 1; y >= 0; --y) {
        const std::string row = app_icon_xpm[1 + colours + y];
        std::uint32_t maskRow = 0;
        for (int x = 0; x < width; ++x) {
            const auto found = indexOf.find(row.at(x));
            if (found == indexOf.end()) {
                error = "a pixel of no listed colour";
                return false;
            }
            pixels += static_cast<char>(found->second);
            if (transparent.count(row[x]) != 0)
                maskRow |= 0x80000000u >> x;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            mask += static_cast<char>((maskRow >> shift) & 0xFF);
    }

    std::string image;
    Put32(image, 40);                     // BITMAPINFOHEADER
    Put32(image, static_cast<std::uint32_t>(width));
    Put32(image, static_cast<std::uint32_t>(height * 2));  // the colour image and the mask
    Put16(image, 1);                      // planes
    Put16(image, 8);                      // bits a pixel
    Put32(image, 0);                      // BI_RGB
    Put32(image, static_cast<std::uint32_t>(pixels.size() + mask.size()));
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 256);                    // colours used
    Put32(image, 0);
    for (const Rgb& c : palette) {
        image += static_cast<char>(c.blue);
        image += static_cast<char>(c.green);
        image += static_cast<char>(c.red);
        image += '\0';
    }
    image += pixels;
    image += mask;

    Put16(ico, 0);  // ICONDIR: reserved, type 1 (icon), one image
    Put16(ico, 1);
    Put16(ico, 1);
    ico += static_cast<char>(width);  // ICONDIRENTRY
    ico += static_cast<char>(height);
    ico += '\0';  // 256 colours
    ico += '\0';
    Put16(ico, 1);
    Put16(ico, 8);
    Put32(ico, static_cast<std::uint32_t>(image.size()));
    Put32(ico, 6 + 16);
    ico += image;
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon_ico OUTPUT.ico\n");
        return 2;
    }
    std::string ico, error;
    if (!MakeIcon(ico, error)) {
        std::fprintf(stderr, "make_icon_ico: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
    return out.good() ? 0 : 1;
}
