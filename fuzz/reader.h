// Reads a fuzzer's input as a stream of numbers. Past the end it reads
// zeros, so any input, however short, decodes to a whole sequence.
#ifndef GPIO_FUZZ_READER_H
#define GPIO_FUZZ_READER_H

#include <cstddef>
#include <cstdint>

class Reader
{
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // n bytes, most significant first.
    uint64_t number(size_t n)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value = (value << 8) | byte();
        return value;
    }
    // As many bytes as T has.
    template <typename T> T take() { return static_cast<T>(number(sizeof(T))); }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

#endif
