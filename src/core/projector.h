// One projector of the wall: offsets, resolution, measured colours, polygon
// outline and mounting.
#pragma once

#include <cstdint>
#include <vector>

class projector {
public:
    projector();

    int32_t id = 0;
    int32_t offset[4] = {0, 0, 0, 0};
    int32_t resolution[2] = {0, 0};
    int32_t colors[4] = {0, 0, 0, 0};
    std::vector<double> PolygonPoints; // x, y per point; empty until set
    int32_t orientation = 0;           // 0 normal, 1 ceiling, 2 rear, 3 ceiling and rear
    int32_t numPolyPoints = 0;
    uint32_t sock = 0xFFFFFFFFu;

    bool get_Resolution(uint32_t *buffer) const;
    int32_t get_Resolution(int index) const;
    void set_Resolution(const uint32_t *values);
    void set_Resolution(int32_t value, int index);

    bool get_Offset(uint32_t *buffer) const;
    int32_t get_Offset(int index) const;
    void set_Offset(const uint32_t *values);
    void set_Offset(const std::vector<int32_t> &values);
    void set_Offset(double value, int index);

    // Replaces the points by 2 * count values; numPolyPoints is left alone.
    int set_PolygonPoints(int count, const double *values);
    int get_PolygonPoints(double *buffer) const;

    int32_t get_ID() const { return id; }
    void set_ID(int32_t value) { id = value; }
    void get_Colors(int32_t *buffer) const;
    void set_Colors(const int32_t *values);
    int32_t get_Red() const { return colors[0]; }
    int32_t get_Green() const { return colors[1]; }
    int32_t get_Blue() const { return colors[2]; }
    int32_t get_White() const { return colors[3]; }
    void set_Red(int32_t v) { colors[0] = v; }
    void set_Green(int32_t v) { colors[1] = v; }
    void set_Blue(int32_t v) { colors[2] = v; }
    void set_White(int32_t v) { colors[3] = v; }
    int32_t get_Orientation() const { return orientation; }
    void set_Orientation(int32_t value) { orientation = value; }
};
