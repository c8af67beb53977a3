#include "platform/plist/BinaryPlistReader.h"

#include <cstring>
#include <vector>

namespace kestrion {

namespace {

constexpr std::size_t trailerSize = 32;
constexpr char magic[] = "bplist00";

class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), size_(size) {}

    std::optional<PlistValue> run() {
        // The smallest accepted input is 41 bytes: the magic, one byte and the trailer. Checking
        // this first keeps the trailer pointer inside the buffer.
        if (size_ < 8 + 1 + trailerSize) return std::nullopt;
        const std::uint8_t* t = p_ + size_ - trailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        const std::uint64_t count = be(t + 8, 8);
        const std::uint64_t top = be(t + 16, 8);
        const std::uint64_t tableAt = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
        const std::uint64_t end = size_ - trailerSize;
        if (count == 0 || count > end || top >= count || tableAt < 8 || tableAt > end) return std::nullopt;
        // The whole table must fit before the trailer: with end 100, tableAt 90 and 2-byte offsets
        // there is room for 5 entries. Passing this also bounds the allocation of busy_ by the
        // input's size.
        if ((end - tableAt) / offsetSize_ < count) return std::nullopt;
        tableAt_ = tableAt;
        count_ = count;
        busy_.assign(static_cast<std::size_t>(count), false);
        return object(top, 0);
    }

private:
    // Reads n big-endian bytes, at most 8: 01 02 gives 258. It checks no bounds, so callers must
    // have done so.
    static std::uint64_t be(const std::uint8_t* at, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | at[i];
        return v;
    }

    std::optional<std::uint64_t> offsetOf(std::uint64_t index) const {
        const std::uint64_t off = be(p_ + tableAt_ + index * offsetSize_, offsetSize_);
        // Objects lie between the magic and the table, so an accepted offset has at least its
        // marker byte in range.
        if (off < 8 || off >= tableAt_) return std::nullopt;
        return off;
    }

    // Bytes [at, at + n) lie within the object area.
    bool within(std::uint64_t at, std::uint64_t n) const { return at <= tableAt_ && n <= tableAt_ - at; }

    // The count that follows a marker whose low nibble is 0xF: an integer object.
    bool length(std::uint64_t& at, std::uint8_t low, std::uint64_t& out) const {
        // On success at points to the first content byte. A low nibble of 5 means 5 and at stays;
        // with 0xF, the bytes 11 01 2C give 300 and at moves on by 3.
        if (low != 0x0F) {
            out = low;
            return true;
        }
        if (!within(at, 1)) return false;
        const std::uint8_t marker = p_[at];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
        const std::size_t n = std::size_t{1} << (marker & 0x0F);
        if (!within(at + 1, n)) return false;
        out = be(p_ + at + 1, n);
        at += 1 + n;
        return true;
    }

    // Charged on each visit, not once per distinct object, so a small file whose containers share
    // children many times over still hits the limit.
    bool spend(std::uint64_t bytes) {
        if (++nodes_ > BinaryPlistReader::maxNodes) return false;
        // bytes_ never exceeds maxBytes, so this subtraction cannot wrap, as adding first could.
        if (bytes > BinaryPlistReader::maxBytes - bytes_) return false;
        bytes_ += bytes;
        return true;
    }

    // Fails on a surrogate without its partner, since that has no valid UTF-8 form.
    static bool utf16ToUtf8(const std::uint8_t* at, std::uint64_t units, std::string& out) {
        out.reserve(static_cast<std::size_t>(units));
        for (std::uint64_t i = 0; i < units; ++i) {
            std::uint32_t c = static_cast<std::uint32_t>(at[2 * i]) << 8 | at[2 * i + 1];
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 >= units) return false;
                const std::uint32_t low = static_cast<std::uint32_t>(at[2 * i + 2]) << 8 | at[2 * i + 3];
                if (low < 0xDC00 || low > 0xDFFF) return false;
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98
                // 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return false;
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return true;
    }

    // The range check here is what keeps the lookups in busy_ and in the offset table within
    // bounds.
    std::optional<std::uint64_t> ref(std::uint64_t at) const {
        const std::uint64_t r = be(p_ + at, refSize_);
        if (r >= count_) return std::nullopt;
        return r;
    }

    std::optional<PlistValue> object(std::uint64_t index, int depth) {
        if (depth > BinaryPlistReader::maxDepth || busy_[index]) return std::nullopt;
        auto start = offsetOf(index);
        if (!start) return std::nullopt;
        std::uint64_t at = *start;
        const std::uint8_t marker = p_[at++];
        const std::uint8_t high = marker >> 4;
        const std::uint8_t low = marker & 0x0F;
        switch (high) {
        case 0x0:
            if (!spend(0)) return std::nullopt;
            if (marker == 0x08) return PlistValue(false);
            if (marker == 0x09) return PlistValue(true);
            return std::nullopt;
        case 0x1: {
            if (low > 4 || !spend(0)) return std::nullopt;
            const std::size_t n = std::size_t{1} << low;
            if (!within(at, n)) return std::nullopt;
            // 16-byte integers carry the value in their low 8 bytes.
            const std::size_t keep = n > 8 ? 8 : n;
            return PlistValue(static_cast<std::int64_t>(be(p_ + at + (n - keep), keep)));
        }
        case 0x2: {
            if ((low != 2 && low != 3) || !spend(0)) return std::nullopt;
            const std::size_t n = std::size_t{1} << low;
            if (!within(at, n)) return std::nullopt;
            const std::uint64_t bits = be(p_ + at, n);
            if (n == 4) {
                float f;
                const auto b32 = static_cast<std::uint32_t>(bits);
                std::memcpy(&f, &b32, 4);
                return PlistValue(static_cast<double>(f));
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return PlistValue(d);
        }
        case 0x3: {
            if (marker != 0x33 || !within(at, 8) || !spend(0)) return std::nullopt;
            const std::uint64_t bits = be(p_ + at, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return PlistValue(PlistDate{d});
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            std::uint64_t n = 0;
            if (!length(at, low, n)) return std::nullopt;
            if (high == 0x6 && n > tableAt_) return std::nullopt;
            const std::uint64_t bytes = high == 0x6 ? n * 2 : n;
            if (!within(at, bytes) || !spend(bytes)) return std::nullopt;
            if (high == 0x4) return PlistValue(PlistData(p_ + at, p_ + at + bytes));
            if (high == 0x5) return PlistValue(std::string(reinterpret_cast<const char*>(p_ + at), bytes));
            std::string text;
            if (!utf16ToUtf8(p_ + at, n, text)) return std::nullopt;
            return PlistValue(std::move(text));
        }
        case 0x8: {
            const std::size_t n = std::size_t{low} + 1;
            if (n > 8 || !within(at, n) || !spend(0)) return std::nullopt;
            return PlistValue(PlistUid{be(p_ + at, n)});
        }
        case 0xA:
        case 0xD: {
            std::uint64_t n = 0;
            if (!length(at, low, n)) return std::nullopt;
            const std::uint64_t refs = high == 0xD ? 2 * n : n;
            if (n > tableAt_ || !within(at, refs * refSize_) || !spend(0)) return std::nullopt;
            busy_[index] = true;
            std::optional<PlistValue> out;
            if (high == 0xA) {
                PlistArray array;
                for (std::uint64_t i = 0; i < n; ++i) {
                    auto r = ref(at + i * refSize_);
                    auto item = r ? object(*r, depth + 1) : std::nullopt;
                    if (!item) {
                        busy_[index] = false;
                        return std::nullopt;
                    }
                    array.push_back(std::move(*item));
                }
                out = PlistValue(std::move(array));
            } else {
                PlistDictionary dict;
                for (std::uint64_t i = 0; i < n; ++i) {
                    auto k = ref(at + i * refSize_);
                    auto v = ref(at + (n + i) * refSize_);
                    auto key = k ? object(*k, depth + 1) : std::nullopt;
                    // Keys are texts and nothing else.
                    if (!key || !key->string() || !v) {
                        busy_[index] = false;
                        return std::nullopt;
                    }
                    auto value = object(*v, depth + 1);
                    if (!value) {
                        busy_[index] = false;
                        return std::nullopt;
                    }
                    dict.insert_or_assign(*key->string(), std::move(*value));
                }
                out = PlistValue(std::move(dict));
            }
            busy_[index] = false;
            return out;
        }
        default: return std::nullopt;
        }
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t tableAt_ = 0;
    std::uint64_t count_ = 0;
    std::vector<bool> busy_;
    std::size_t nodes_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace

bool BinaryPlistReader::looksBinary(const std::uint8_t* bytes, std::size_t size) {
    return bytes && size >= 8 && std::memcmp(bytes, magic, 8) == 0;
}

std::optional<PlistValue> BinaryPlistReader::read(const std::uint8_t* bytes, std::size_t size) {
    // Also turns away a null pointer, so Reader never gets one.
    if (!looksBinary(bytes, size)) return std::nullopt;
    return Reader(bytes, size).run();
}

} // namespace kestrion
