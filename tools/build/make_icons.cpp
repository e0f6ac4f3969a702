// Draws the application icon in the sizes desktops ask for (16, 32, 48 and
// 256 pixels) from one square PNG picture of up to 4096 pixels a side, and
// writes them as PNG files, as a Windows icon file and as a C++ source that
// embeds the PNG files. Runs on the build machine while building (libpng, no
// toolkit).
//
//   make_icons SOURCE.png OUTPUT_DIR [--ico FILE.ico] [--source FILE.cpp]
//
// OUTPUT_DIR gets <size>.png for every size.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <png.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::array<int, 4> kSizes{16, 32, 48, 256};
// The largest picture taken, a side in pixels: 64 MB decoded. Checked from
// the header, before anything is decoded or allocated.
constexpr png_uint_32 kMaxSide = 4096;

// Non-premultiplied RGBA, rows from the top.
struct Picture {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

Picture ReadPng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read the icon \"" + path + "\" as a PNG picture: " + image.message);
    image.format = PNG_FORMAT_RGBA;
    if (image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        throw std::runtime_error("the icon \"" + path + "\" is " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " pixels; at most " + std::to_string(kMaxSide) +
                                 " pixels a side are taken");
    }
    if (image.width != image.height) {
        png_image_free(&image);
        throw std::runtime_error("the icon \"" + path + "\" is " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " pixels; it must be square");
    }
    Picture picture;
    picture.size = static_cast<int>(image.width);
    picture.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot read the icon \"" + path + "\": " + image.message);
    return picture;
}

// Every target pixel is the average of the source area it covers, weighted
// by how much of each source pixel lies in it, in premultiplied alpha so that
// see-through pixels lend no colour. Enlarging by a whole factor repeats each
// pixel; the same size is the picture itself.
Picture Resize(const Picture& source, int size)
{
    Picture target;
    target.size = size;
    target.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    const double scale = static_cast<double>(source.size) / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double top = y * scale, bottom = (y + 1) * scale;
            const double left = x * scale, right = (x + 1) * scale;
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            for (int sy = static_cast<int>(top); sy < source.size && sy < bottom; ++sy) {
                const double height = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
                for (int sx = static_cast<int>(left); sx < source.size && sx < right; ++sx) {
                    const double weight = height * (std::min<double>(sx + 1, right) - std::max<double>(sx, left));
                    if (weight <= 0)
                        continue;
                    const std::uint8_t* pixel = &source.rgba[(static_cast<std::size_t>(sy) * source.size + sx) * 4];
                    const double alpha = pixel[3] / 255.0;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += weight * alpha * pixel[c];
                    sum[3] += weight * pixel[3];
                    area += weight;
                }
            }
            std::uint8_t* out = &target.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            const double alpha = sum[3] / area;
            for (int c = 0; c < 3; ++c) {
                const double colour = alpha > 0 ? sum[c] / area * 255.0 / alpha : 0;
                out[c] = static_cast<std::uint8_t>(std::lround(std::min(255.0, colour)));
            }
            out[3] = static_cast<std::uint8_t>(std::lround(alpha));
        }
    }
    return target;
}

std::string PngBytes(const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.size);
    image.height = static_cast<png_uint_32>(picture.size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot make a PNG picture: ") + image.message);
    std::string png(bytes, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot make a PNG picture: ") + image.message);
    png.resize(bytes);
    return png;
}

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

// One image of an icon file as Windows reads every version of it: 32-bit
// BGRA colours (alpha for systems that draw it) and the mask (a set bit is
// see-through, for those that do not), both bottom row first.
std::string IconImage(const Picture& picture)
{
    const int size = picture.size;
    const int maskRow = ((size + 31) / 32) * 4;  // bits, padded to 4 bytes
    std::string colours, mask;
    for (int y = size - 1; y >= 0; --y) {
        std::string bits(static_cast<std::size_t>(maskRow), '\0');
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* pixel = &picture.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            colours += static_cast<char>(pixel[2]);
            colours += static_cast<char>(pixel[1]);
            colours += static_cast<char>(pixel[0]);
            colours += static_cast<char>(pixel[3]);
            char& eight = bits[static_cast<std::size_t>(x / 8)];
            if (pixel[3] < 128)
                eight = static_cast<char>(eight | (0x80 >> (x % 8)));
        }
        mask += bits;
    }
    std::string image;
    Put32(image, 40);  // BITMAPINFOHEADER
    Put32(image, static_cast<std::uint32_t>(size));
    Put32(image, static_cast<std::uint32_t>(size * 2));  // the colours and the mask
    Put16(image, 1);                                     // planes
    Put16(image, 32);                                    // bits a pixel
    Put32(image, 0);                                     // BI_RGB
    Put32(image, static_cast<std::uint32_t>(colours.size() + mask.size()));
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 0);
    return image + colours + mask;
}

// The icon file: the small sizes as bitmaps, 256 as PNG, as Windows keeps it.
std::string IconFile(const std::vector<Picture>& pictures, const std::vector<std::string>& pngs)
{
    std::vector<std::string> images;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        images.push_back(pictures[i].size >= 256 ? pngs[i] : IconImage(pictures[i]));
    std::string file;
    Put16(file, 0);  // ICONDIR: reserved, type 1 (icon), count
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = pictures[i].size;
        file += static_cast<char>(size >= 256 ? 0 : size);  // ICONDIRENTRY; 0 stands for 256
        file += static_cast<char>(size >= 256 ? 0 : size);
        file += '\0';  // no palette
        file += '\0';
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        file += image;
    return file;
}

// A C++ source that defines the pictures of ui/logic/product_data.h.
std::string EmbeddingSource(const std::vector<Picture>& pictures, const std::vector<std::string>& pngs)
{
    std::string source =
        "// Made by make_icons from the product's icon.\n#include \"ui/logic/product_data.h\"\n\n"
        "namespace installer {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        source += "const unsigned char kPng" + std::to_string(pictures[i].size) + "[] = {";
        for (std::size_t b = 0; b < pngs[i].size(); ++b) {
            source += b % 16 == 0 ? "\n    " : " ";
            source += std::to_string(static_cast<unsigned char>(pngs[i][b])) + ",";
        }
        source += "\n};\n\n";
    }
    source += "}  // namespace\n\nconst IconPicture kIconPictures[] = {\n";
    for (const Picture& picture : pictures) {
        const std::string size = std::to_string(picture.size);
        source.append("    {")
            .append(size)
            .append(", kPng")
            .append(size)
            .append(", sizeof(kPng")
            .append(size)
            .append(")},\n");
    }
    source += "};\nconst std::size_t kIconPictureCount = " + std::to_string(pictures.size()) +
              ";\n\n}  // namespace installer\n";
    return source;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write \"" + path + "\"");
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string ico, embedding;
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; i += 2) {
        const bool valued = i + 1 < argc;
        if (valued && std::strcmp(argv[i], "--ico") == 0)
            ico = argv[i + 1];
        else if (valued && std::strcmp(argv[i], "--source") == 0)
            embedding = argv[i + 1];
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: make_icons SOURCE.png OUTPUT_DIR [--ico FILE.ico] [--source FILE.cpp]\n");
        return 2;
    }
    try {
        const Picture source = ReadPng(argv[1]);
        std::vector<Picture> pictures;
        std::vector<std::string> pngs;
        for (const int size : kSizes) {
            pictures.push_back(Resize(source, size));
            pngs.push_back(PngBytes(pictures.back()));
            WriteFile(std::string(argv[2]) + "/" + std::to_string(size) + ".png", pngs.back());
        }
        if (!ico.empty())
            WriteFile(ico, IconFile(pictures, pngs));
        if (!embedding.empty())
            WriteFile(embedding, EmbeddingSource(pictures, pngs));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
