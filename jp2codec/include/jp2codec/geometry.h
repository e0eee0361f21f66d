// Points and rectangles of the codec's geometry. Every pair is (y, x): vertical first.
#ifndef JP2CODEC_GEOMETRY_H
#define JP2CODEC_GEOMETRY_H

namespace jp2codec {

struct CodecPoint {
  int y = 0;
  int x = 0;

  CodecPoint() = default;
  CodecPoint(int y_value, int x_value) : y(y_value), x(x_value) {}

  void transpose() {
    const int old_y = y;
    y = x;
    x = old_y;
  }
  bool operator==(const CodecPoint& other) const { return y == other.y && x == other.x; }
  bool operator!=(const CodecPoint& other) const { return !(*this == other); }
};

// A rectangle by its origin and its size (height, width).
struct CodecRect {
  CodecPoint origin;
  CodecPoint size;

  CodecRect() = default;
  CodecRect(CodecPoint origin_value, CodecPoint size_value)
      : origin(origin_value), size(size_value) {}

  bool is_empty() const { return size.y <= 0 || size.x <= 0; }
  void transpose() {
    origin.transpose();
    size.transpose();
  }
  bool operator==(const CodecRect& other) const {
    return origin == other.origin && size == other.size;
  }
  bool operator!=(const CodecRect& other) const { return !(*this == other); }
};

}  // namespace jp2codec

#endif  // JP2CODEC_GEOMETRY_H
