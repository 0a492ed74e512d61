/*
 * Stores one projector's resolution (two values), offset (four), colours (four) and polygon as x,y
 * pairs; readProjectorBlocks fills them from the configuration.
 */
#include "projector.h"

#include "DialogService.h"

#include <algorithm>

projector::projector() = default;

// buffer must hold two values. The result is always true.
bool projector::get_Resolution(uint32_t *buffer) const
{
    buffer[0] = static_cast<uint32_t>(resolution[0]);
    buffer[1] = static_cast<uint32_t>(resolution[1]);
    return true;
}

// An index outside 0..1 shows a dialog and returns -1.
int32_t projector::get_Resolution(int index) const
{
    if (index < 0 || index > 1) {
        showDialog(QStringLiteral("Error in projector::get_Resolution: Index out of range"));
        return -1;
    }
    return resolution[index];
}

void projector::set_Resolution(const uint32_t *values)
{
    resolution[0] = static_cast<int32_t>(values[0]);
    resolution[1] = static_cast<int32_t>(values[1]);
}

// Out-of-range indices are ignored silently, unlike the getter.
void projector::set_Resolution(int32_t value, int index)
{
    if (index >= 0 && index < 2)
        resolution[index] = value;
}

bool projector::get_Offset(uint32_t *buffer) const
{
    for (int i = 0; i < 4; ++i)
        buffer[i] = static_cast<uint32_t>(offset[i]);
    return true;
}

int32_t projector::get_Offset(int index) const
{
    if (index < 0 || index > 3) {
        showDialog(QStringLiteral("Error in projector::get_Offset: Index out of range"));
        return -1;
    }
    return offset[index];
}

void projector::set_Offset(const uint32_t *values)
{
    for (int i = 0; i < 4; ++i)
        offset[i] = static_cast<int32_t>(values[i]);
}

void projector::set_Offset(const std::vector<int32_t> &values)
{
    for (size_t i = 0; i < 4 && i < values.size(); ++i)
        offset[i] = values[i];
}

// The cast truncates toward zero: 12.7 gives 12, and -12.7 gives -12.
void projector::set_Offset(double value, int index)
{
    if (index >= 0 && index < 4)
        offset[index] = static_cast<int32_t>(value); // the fraction is dropped
}

// Stores 2*count doubles, so values must hold that many. A negative count stores none.
int projector::set_PolygonPoints(int count, const double *values)
{
    PolygonPoints.assign(values, values + 2 * std::max(count, 0));
    return 0;
}

// buffer must hold PolygonPoints.size() values, which is twice the point count.
int projector::get_PolygonPoints(double *buffer) const
{
    std::copy(PolygonPoints.begin(), PolygonPoints.end(), buffer);
    return 0;
}

void projector::get_Colors(int32_t *buffer) const { std::copy(colors, colors + 4, buffer); }

void projector::set_Colors(const int32_t *values) { std::copy(values, values + 4, colors); }
