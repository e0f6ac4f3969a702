#include "ui/win32/folder_picture.h"

#include "ui/logic/folder_tree_picture.h"

#include <array>
#include <cstdint>

namespace installer::win32 {

HICON CreateFolderTreeIcon()
{
    constexpr int size = kFolderTreeSize;
    const char transparent = kFolderTreeRows[size - 1][0];

    // The colour image, 32 bits a pixel, top row first; see-through pixels
    // are black, so that the mask alone decides there.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr)
        return nullptr;

    // The mask, one bit a pixel, rows of 16 bits; a set bit is see-through.
    std::array<std::uint8_t, size * 2> mask{};
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const char cell = kFolderTreeRows[y][x];
            if (cell == transparent) {
                pixels[y * size + x] = 0;
                mask[y * 2 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                const Colour c = FolderTreeColour(cell);
                pixels[y * size + x] = (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
            }
        }
    }
    HBITMAP monochrome = CreateBitmap(size, size, 1, 1, mask.data());

    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmColor = colour;
    icon.hbmMask = monochrome;
    HICON result = monochrome != nullptr ? CreateIconIndirect(&icon) : nullptr;
    DeleteObject(colour);
    if (monochrome != nullptr)
        DeleteObject(monochrome);
    return result;
}

}  // namespace installer::win32
