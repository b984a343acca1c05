#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tarvo::codec {

// The memory of one picture, handed between its owner and the encoder by swapping, never by
// copying. Either its own (zeroed when made) or lent by a keeper that stays alive as long as the
// memory is held here: memory the desktop writes captured pictures into, for example.
class PixelMemory
{
public:
    PixelMemory() = default;
    explicit PixelMemory(size_t bytes)
        : m_keeper(std::make_shared<uint8_t[]>(bytes))
        , m_pixels(static_cast<uint8_t *>(m_keeper.get()))
        , m_size(bytes)
    {
    }
    PixelMemory(uint8_t *pixels, size_t bytes, std::shared_ptr<void> keeper)
        : m_keeper(std::move(keeper))
        , m_pixels(pixels)
        , m_size(bytes)
    {
    }
    PixelMemory(PixelMemory &&other) noexcept { swap(other); }
    PixelMemory &operator=(PixelMemory &&other) noexcept
    {
        PixelMemory(std::move(other)).swap(*this);
        return *this;
    }
    PixelMemory(const PixelMemory &) = delete;
    PixelMemory &operator=(const PixelMemory &) = delete;

    uint8_t *data() { return m_pixels; }
    const uint8_t *data() const { return m_pixels; }
    size_t size() const { return m_size; }

    void swap(PixelMemory &other) noexcept
    {
        m_keeper.swap(other.m_keeper);
        std::swap(m_pixels, other.m_pixels);
        std::swap(m_size, other.m_size);
    }

private:
    std::shared_ptr<void> m_keeper;
    uint8_t *m_pixels = nullptr;
    size_t m_size = 0;
};

} // namespace tarvo::codec
