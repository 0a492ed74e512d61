// Plain one-byte-per-pixel masks for the imaging tests, and conversion to and
// from BinaryBitmap through its public bit access only.
#pragma once

#include "BinaryBitmap.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace imagingtest {

struct Grid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cells; // 0 or 1, row by row

    Grid() = default;
    // size_t before multiplying keeps large w * h from overflowing int.
    Grid(int w, int h) : width(w), height(h), cells(size_t(w) * h, 0) {}
    uint8_t at(int x, int y) const { return cells[size_t(y) * width + x]; }
    uint8_t &at(int x, int y) { return cells[size_t(y) * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // 0 outside the grid.
    uint8_t get(int x, int y) const { return inside(x, y) ? at(x, y) : 0; }
    // Compares width, height and every cell.
    friend bool operator==(const Grid &, const Grid &) = default;
};

// Rows of '#' (set) and '.' (clear).
inline Grid GridFromRows(const std::vector<std::string> &rows)
{
    // Width comes from the first row; rows.at(0) throws std::out_of_range on an empty list, and
    // any character but '#' reads as clear.
    Grid g(int(rows.at(0).size()), int(rows.size()));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.at(x, y) = rows[y][x] == '#' ? 1 : 0;
    return g;
}

inline std::string GridToText(const Grid &g)
{
    std::string s;
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x)
            s += g.at(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

inline std::unique_ptr<Snakes::ImageHandling::BinaryBitmap> BitmapFromGrid(const Grid &g)
{
    auto b = std::make_unique<Snakes::ImageHandling::BinaryBitmap>(g.width, g.height);
    // Each helper brackets its bit access with Lock and Unlock.
    b->Lock();
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.at(x, y))
                b->SetBit(x, y);
    b->Unlock();
    return b;
}

inline Grid GridFromBitmap(Snakes::ImageHandling::BinaryBitmap &b)
{
    Grid g(b.Width(), b.Height());
    b.Lock();
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.at(x, y) = b.CheckBit(x, y) ? 1 : 0;
    b.Unlock();
    return g;
}

// Number of set bits in the padding to the right of the image in each row.
inline int PaddingBits(Snakes::ImageHandling::BinaryBitmap &b)
{
    int count = 0;
    b.Lock();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = b.Width(); x < b.InternalWidthBits(); ++x)
            count += (b.Data()[y * b.Stride() + x / 8] >> (7 - x % 8)) & 1;
    b.Unlock();
    return count;
}

inline Grid RandomGrid(std::mt19937 &rng, int w, int h, double density)
{
    Grid g(w, h);
    std::bernoulli_distribution set(density);
    for (auto &c : g.cells)
        c = set(rng) ? 1 : 0;
    return g;
}

inline Grid WithClearFrame(Grid g)
{
    // Clears the first and last rows and columns; needs width and height of at least 1.
    for (int x = 0; x < g.width; ++x)
        g.at(x, 0) = g.at(x, g.height - 1) = 0;
    for (int y = 0; y < g.height; ++y)
        g.at(0, y) = g.at(g.width - 1, y) = 0;
    return g;
}

// An 8-bit grey image with a grey palette, filled with one value.
inline QImage GreyImage(int w, int h, uint8_t value)
{
    QImage img(w, h, QImage::Format_Indexed8);
    // Index i maps to grey i, so fill values and indices read as grey levels.
    QList<QRgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = qRgb(i, i, i);
    img.setColorTable(palette);
    img.fill(value);
    return img;
}

inline void FillRect(QImage &img, int x0, int y0, int x1, int y1, uint8_t value)
{
    // Both corners are inclusive: (2, 2, 4, 4) fills a 3 x 3 block; the rectangle must lie inside
    // the image.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            img.scanLine(y)[x] = value;
}

} // namespace imagingtest
