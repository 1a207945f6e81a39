/*
 * Turns Message values into length-prefixed big-endian frames and back, and cuts whole frames out
 * of a received byte stream. encodeFrame checks the per-type limits with withinLimits, reserves
 * four bytes for the length, writes the type byte and the fields with the put helpers, then
 * patches the length in. On receipt, FrameReader::append collects bytes and next hands out one
 * body at a time; decodeBody reads the type byte, checks it is known, and has decodeFields read
 * the rest through a BodyReader, whose first failure rejects the whole body. encodeFields and
 * decodeFields must list each type's fields in the same order. The two text checks at the end
 * decide which byte values a text may hold.
 */
#include "protocol/wire_message.h"

#include <bit>
#include <cstring>

namespace wire {

namespace {

// Swaps on little-endian hosts so that copying the result's bytes lays them out most significant
// first: 0x01020304 is stored as 01 02 03 04 on either kind of host.
std::uint32_t toNetworkOrder(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(v);
    } else {
        return v;
    }
}

void putU8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}

// High byte first: 500 (0x01F4) is written as 0x01 then 0xF4.
void putU16(std::string& out, std::uint16_t v) {
    putU8(out, static_cast<std::uint8_t>(v >> 8));
    putU8(out, static_cast<std::uint8_t>(v));
}

void putU32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(bytes, sizeof bytes);
}

// The value's two's complement bits are sent unchanged: -1 goes out as FF FF FF FF.
void putI32(std::string& out, std::int32_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
}

// Many numbers at once: the receivers of a console message, up to a thousand
// of them, written in place rather than appended one by one.
void putI32Array(std::string& out, const std::vector<std::int32_t>& values) {
    std::size_t at = out.size();
    // One resize for the whole array; the write pointer is taken only after it, since the resize
    // may move the string's storage.
    out.resize(at + 4 * values.size());
    char* bytes = out.data() + at;
    for (std::int32_t value : values) {
        // A whole word in network order at a time: the byte-by-byte form
        // compiles to a loop several times slower.
        const std::uint32_t v = toNetworkOrder(static_cast<std::uint32_t>(value));
        std::memcpy(bytes, &v, sizeof v);
        bytes += 4;
    }
}

// The length byte keeps only the low 8 bits of the size, so a text must already have passed
// withinLimits; every short-text limit (64 and 255) fits in one byte.
void putShortText(std::string& out, const std::string& text) {
    putU8(out, static_cast<std::uint8_t>(text.size()));
    out += text;
}

// The same for a two-byte length; the long-text limits (500 and 600) fit.
void putLongText(std::string& out, const std::string& text) {
    putU16(out, static_cast<std::uint16_t>(text.size()));
    out += text;
}

// Reads fields off a body; after the first failure every read fails.
class BodyReader {
  public:
    explicit BodyReader(const std::string& body) : body_(body) {}

    bool ok() const { return ok_; }
    // True only when no read failed and every byte was consumed, which is how decodeBody rejects
    // trailing bytes.
    bool atEnd() const { return ok_ && offset_ == body_.size(); }
    void fail() { ok_ = false; }

    // A failed read returns 0 and leaves the offset, so a caller may read a whole message and
    // check ok once at the end.
    std::uint8_t u8() {
        if (!has(1)) {
            return 0;
        }
        return static_cast<std::uint8_t>(body_[offset_++]);
    }
    std::uint16_t u16() {
        // The high byte is read in its own statement: with both reads in one expression their
        // order would be unspecified.
        std::uint16_t high = u8();
        return static_cast<std::uint16_t>((high << 8) | u8());
    }
    std::uint32_t u32() {
        std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::string shortText(std::size_t limit) { return text(u8(), limit); }
    std::string longText(std::size_t limit) { return text(u16(), limit); }

  private:
    bool has(std::size_t n) {
        // offset_ never passes the body's size, so the subtraction cannot wrap.
        if (!ok_ || body_.size() - offset_ < n) {
            ok_ = false;
        }
        return ok_;
    }
    std::string text(std::size_t size, std::size_t limit) {
        // A size over the limit fails before any byte is taken, even when the body holds them: a
        // 65-byte name fails against the limit of 64.
        if (size > limit || !has(size)) {
            ok_ = false;
            return {};
        }
        std::string result = body_.substr(offset_, size);
        offset_ += size;
        return result;
    }

    const std::string& body_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

// Holds each type's texts and target list to the same limits decodeFields applies, so whatever
// encodes also decodes; types without texts always pass.
bool withinLimits(const Message& m) {
    switch (m.type) {
        case MessageType::Login:
            return m.name.size() <= MAX_NAME_BYTES && m.password.size() <= MAX_NAME_BYTES &&
                   m.application.size() <= MAX_NAME_BYTES;
        case MessageType::Authenticate:
            return m.name.size() <= MAX_NAME_BYTES && m.application.size() <= MAX_NAME_BYTES &&
                   m.text.size() <= MAX_PROOF_BYTES;
        case MessageType::Proof:
        case MessageType::Challenge:
            return m.text.size() <= MAX_PROOF_BYTES;
        case MessageType::Enter:
        case MessageType::AvatarArrived:
        case MessageType::AvatarLeft:
            return m.name.size() <= MAX_NAME_BYTES;
        case MessageType::Say:
        case MessageType::Whisper:
        case MessageType::Broadcast:
            return m.text.size() <= MAX_CHAT_BYTES;
        case MessageType::Chat:
            return m.name.size() <= MAX_NAME_BYTES && m.text.size() <= MAX_CHAT_BYTES;
        case MessageType::Console:
            return m.text.size() <= MAX_CONSOLE_BYTES && m.targets.size() <= MAX_CONSOLE_TARGETS;
        case MessageType::ConsoleMessage:
            return m.text.size() <= MAX_CONSOLE_BYTES;
        case MessageType::Resume:
        case MessageType::Session:
            return m.token.size() <= MAX_NAME_BYTES;
        default:
            return true;
    }
}

// The field order for each type must match decodeFields exactly; a change on one side alone shifts
// every later field.
void encodeFields(const Message& m, std::string& out) {
    switch (m.type) {
        case MessageType::Hello:
            putU32(out, m.magic);
            putU16(out, m.version);
            break;
        case MessageType::Login:
            putU8(out, static_cast<std::uint8_t>(m.kind));
            putI32(out, m.citizen);
            putU8(out, m.hearAll);
            putShortText(out, m.name);
            putShortText(out, m.password);
            putShortText(out, m.application);
            break;
        case MessageType::Authenticate:
            putU8(out, static_cast<std::uint8_t>(m.kind));
            putI32(out, m.citizen);
            putU8(out, m.hearAll);
            putShortText(out, m.name);
            putShortText(out, m.application);
            putShortText(out, m.text);
            break;
        case MessageType::Proof:
        case MessageType::Challenge:
            putShortText(out, m.text);
            break;
        case MessageType::Enter:
            putShortText(out, m.name);
            break;
        case MessageType::State:
            // Order x, y, z, heading, gesture, as decodeFields reads them.
            for (std::int32_t v : {m.x, m.y, m.z, m.heading, m.gesture}) {
                putI32(out, v);
            }
            break;
        case MessageType::Say:
        case MessageType::Broadcast:
            putLongText(out, m.text);
            break;
        case MessageType::Whisper:
            putI32(out, m.session);
            putLongText(out, m.text);
            break;
        case MessageType::Console:
            putU8(out, m.red);
            putU8(out, m.green);
            putU8(out, m.blue);
            putLongText(out, m.text);
            // The target count goes out as two bytes; withinLimits has capped it at 1000.
            putU16(out, static_cast<std::uint16_t>(m.targets.size()));
            putI32Array(out, m.targets);
            break;
        case MessageType::Reply:
            putU8(out, static_cast<std::uint8_t>(m.request));
            putI32(out, m.code);
            putI32(out, m.value);
            break;
        case MessageType::AvatarArrived:
            for (std::int32_t v : {m.session, m.citizen, m.x, m.y, m.z}) {
                putI32(out, v);
            }
            putShortText(out, m.name);
            break;
        case MessageType::AvatarMoved:
            for (std::int32_t v : {m.session, m.x, m.y, m.z}) {
                putI32(out, v);
            }
            break;
        case MessageType::AvatarLeft:
            putI32(out, m.session);
            putShortText(out, m.name);
            break;
        case MessageType::Chat:
            putI32(out, m.session);
            putU8(out, m.chatType);
            putShortText(out, m.name);
            putLongText(out, m.text);
            break;
        case MessageType::ConsoleMessage:
            putU8(out, m.red);
            putU8(out, m.green);
            putU8(out, m.blue);
            putLongText(out, m.text);
            break;
        case MessageType::Error:
            putU8(out, static_cast<std::uint8_t>(m.request));
            putI32(out, m.code);
            break;
        case MessageType::Ping:
        case MessageType::Pong:
        case MessageType::Keep:
            break;
        case MessageType::Resume:
            putI32(out, m.session);
            putShortText(out, m.token);
            putU32(out, m.count);
            putU8(out, m.restart);
            break;
        case MessageType::Session:
            putShortText(out, m.token);
            putU32(out, m.count);
            putU32(out, m.before);
            break;
        case MessageType::Ack:
        case MessageType::Taken:
            putU32(out, m.count);
            break;
    }
}

// Two ranges: 1 to 14 for client messages and 64 to 74 for server ones; 0, 15 to 63 and 75 up are
// rejected, and both ranges must change when a type is added at either end.
bool knownType(std::uint8_t type) {
    return (type >= static_cast<std::uint8_t>(MessageType::Hello) &&
            type <= static_cast<std::uint8_t>(MessageType::Proof)) ||
           (type >= static_cast<std::uint8_t>(MessageType::Reply) &&
            type <= static_cast<std::uint8_t>(MessageType::Challenge));
}

// Reads go on after a failure and yield zeros or empty texts; decodeBody then drops the whole
// message, so no partial value escapes.
void decodeFields(BodyReader& in, Message& m) {
    switch (m.type) {
        case MessageType::Hello:
            m.magic = in.u32();
            m.version = in.u16();
            break;
        case MessageType::Login:
        case MessageType::Authenticate:
            m.kind = static_cast<LoginKind>(in.u8());
            // Only the two defined kinds are accepted; a kind byte of 2 fails the body.
            if (m.kind != LoginKind::Avatar && m.kind != LoginKind::Bot) {
                in.fail();
            }
            m.citizen = in.i32();
            m.hearAll = in.u8();
            m.name = in.shortText(MAX_NAME_BYTES);
            // Login and Authenticate share their first fields; Login then has password and
            // application, Authenticate application and its first proof text.
            if (m.type == MessageType::Login) {
                m.password = in.shortText(MAX_NAME_BYTES);
                m.application = in.shortText(MAX_NAME_BYTES);
            } else {
                m.application = in.shortText(MAX_NAME_BYTES);
                m.text = in.shortText(MAX_PROOF_BYTES);
            }
            break;
        case MessageType::Proof:
        case MessageType::Challenge:
            m.text = in.shortText(MAX_PROOF_BYTES);
            break;
        case MessageType::Enter:
            m.name = in.shortText(MAX_NAME_BYTES);
            break;
        case MessageType::State:
            m.x = in.i32();
            m.y = in.i32();
            m.z = in.i32();
            m.heading = in.i32();
            m.gesture = in.i32();
            break;
        case MessageType::Say:
        case MessageType::Broadcast:
            m.text = in.longText(MAX_CHAT_BYTES);
            break;
        case MessageType::Whisper:
            m.session = in.i32();
            m.text = in.longText(MAX_CHAT_BYTES);
            break;
        case MessageType::Console: {
            m.red = in.u8();
            m.green = in.u8();
            m.blue = in.u8();
            m.text = in.longText(MAX_CONSOLE_BYTES);
            std::uint16_t count = in.u16();
            // The count is checked before any target is read, so 1001 fails at once rather than
            // after reading its entries.
            if (count > MAX_CONSOLE_TARGETS) {
                in.fail();
                break;
            }
            // Stops at the first failure, so a truncated list does not push zeros up to the
            // announced count.
            for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
                m.targets.push_back(in.i32());
            }
            break;
        }
        case MessageType::Reply:
            // The answered type is cast without being checked against the known types.
            m.request = static_cast<MessageType>(in.u8());
            m.code = in.i32();
            m.value = in.i32();
            break;
        case MessageType::AvatarArrived:
            m.session = in.i32();
            m.citizen = in.i32();
            m.x = in.i32();
            m.y = in.i32();
            m.z = in.i32();
            m.name = in.shortText(MAX_NAME_BYTES);
            break;
        case MessageType::AvatarMoved:
            m.session = in.i32();
            m.x = in.i32();
            m.y = in.i32();
            m.z = in.i32();
            break;
        case MessageType::AvatarLeft:
            m.session = in.i32();
            m.name = in.shortText(MAX_NAME_BYTES);
            break;
        case MessageType::Chat:
            m.session = in.i32();
            m.chatType = in.u8();
            m.name = in.shortText(MAX_NAME_BYTES);
            m.text = in.longText(MAX_CHAT_BYTES);
            break;
        case MessageType::ConsoleMessage:
            m.red = in.u8();
            m.green = in.u8();
            m.blue = in.u8();
            m.text = in.longText(MAX_CONSOLE_BYTES);
            break;
        case MessageType::Error:
            m.request = static_cast<MessageType>(in.u8());
            m.code = in.i32();
            break;
        case MessageType::Ping:
        case MessageType::Pong:
        case MessageType::Keep:
            break;
        case MessageType::Resume:
            m.session = in.i32();
            m.token = in.shortText(MAX_NAME_BYTES);
            m.count = in.u32();
            m.restart = in.u8();
            // Only 0 and 1 are accepted.
            if (m.restart > 1) {
                in.fail();
            }
            break;
        case MessageType::Session:
            m.token = in.shortText(MAX_NAME_BYTES);
            m.count = in.u32();
            m.before = in.u32();
            break;
        case MessageType::Ack:
        case MessageType::Taken:
            m.count = in.u32();
            break;
    }
}

}  // namespace

bool encodeFrame(const Message& message, std::string& out) {
    // Checked first so that a refused message appends nothing to out.
    if (!withinLimits(message)) {
        return false;
    }
    // The body is written in place after room for its length, which is
    // filled in once the body's size is known: no body of its own to
    // allocate and copy (a console message to a thousand is 4 KB of it).
    const std::size_t at = out.size();
    // Placeholder for the length, overwritten once the body is written.
    putU32(out, 0);
    putU8(out, static_cast<std::uint8_t>(message.type));
    encodeFields(message, out);
    // The length counts the type byte and fields but not the header itself: a Ping (type 9) gives
    // 1, and the frame is 00 00 00 01 09.
    const auto size = static_cast<std::uint32_t>(out.size() - at - 4);
    const char length[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
    // The header is found again through the saved offset rather than a pointer, since the body's
    // appends may have moved the string's storage.
    std::memcpy(out.data() + at, length, sizeof length);
    return true;
}

// An empty body fails at the type byte.
std::optional<Message> decodeBody(const std::string& body) {
    BodyReader in(body);
    std::uint8_t type = in.u8();
    if (!in.ok() || !knownType(type)) {
        return std::nullopt;
    }
    Message message;
    message.type = static_cast<MessageType>(type);
    decodeFields(in, message);
    // Catches both a failed read and bytes left over after the last field.
    if (!in.atEnd()) {
        return std::nullopt;
    }
    return message;
}

void FrameReader::append(const char* data, std::size_t size) {
    // When every buffered byte has been taken, the buffer is simply emptied; otherwise, once the
    // taken prefix exceeds one body's maximum, it is erased so the unread tail moves to the front.
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > MAX_BODY_BYTES) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

FrameReader::Status FrameReader::needMore() {
    // A large read leaves its room behind; keep only the partial frame, so
    // that an idle peer costs no more than its partial frame.
    if (buffer_.capacity() > FRAME_HEADER_BYTES + MAX_BODY_BYTES) {
        // Replaces the buffer with a copy of only the unread bytes, giving back the room a large
        // read left behind.
        buffer_ = buffer_.substr(offset_);
        offset_ = 0;
    }
    return Status::NeedMore;
}

FrameReader::Status FrameReader::next(std::string& body) {
    if (buffered() < FRAME_HEADER_BYTES) {
        return needMore();
    }
    const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                         (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    // A body must hold at least its type byte, so 0 is refused; Malformed does not advance the
    // offset, so later calls keep returning it.
    if (length == 0 || length > MAX_BODY_BYTES) {
        return Status::Malformed;
    }
    // The header alone has arrived; the body is waited for without consuming the header.
    if (buffered() < FRAME_HEADER_BYTES + length) {
        return needMore();
    }
    body.assign(buffer_, offset_ + FRAME_HEADER_BYTES, length);
    // Moves past the header and body; the bytes stay in the buffer until append or needMore drops
    // them.
    offset_ += FRAME_HEADER_BYTES + length;
    return Status::Frame;
}

}  // namespace wire

namespace wire {

namespace {

// DEL is a control character, and 0x98 is the one byte Windows-1251 leaves
// unassigned: neither is text, and a terminal or log may act on them.
bool isNonText(unsigned char byte) {
    // Bytes from 0x80 up other than 0x98 count as text, so Windows-1251 letters pass.
    return byte == 0x7F || byte == 0x98;
}

}  // namespace

bool isCleanText(const std::string& text, bool allowTab) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // A tab passes only when allowTab is set: "a\tb" is refused when it is false.
        if ((byte < 0x20 && !(allowTab && c == '\t')) || isNonText(byte)) {
            return false;
        }
    }
    return true;
}

bool isCleanConsoleText(const std::string& text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // TAB, LF and CR pass unconditionally; every other byte below 0x20 is refused.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || isNonText(byte)) {
            return false;
        }
    }
    return true;
}

}  // namespace wire
