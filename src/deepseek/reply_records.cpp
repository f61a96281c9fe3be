/*
 * Checks JSON replies against small trees of expected shapes while the parser reports its events.
 * Each opened record or list puts a frame on a stack; the top frame decides which shape the next
 * value must have, and a text that matches is appended to one flat list. Values under unknown keys
 * are passed over with the help of a depth counter. The three read functions differ in the root
 * shape, and the two for a single text take the first entry of that list.
 */
#include "deepseek/reply_records.hpp"

#include "common/strict_json.hpp"

namespace rec {

namespace {

// What a value must be. Every record here has exactly one field.
struct Shape {
    enum class Kind { text, record, list } kind;
    const char* name = nullptr;    // record: "struct ChatResponse"
    const char* field = nullptr;   // record: its one key
    const Shape* inner = nullptr;  // record: the field's shape; list: the elements' shape
    bool missing_is_empty = false; // record: a missing field (or an empty array form) gives ""
};

constexpr Shape kText{Shape::Kind::text};
constexpr Shape kChatMessage{Shape::Kind::record, "struct ChatMessage", "content", &kText, true};
constexpr Shape kChatChoice{Shape::Kind::record, "struct ChatChoice", "message", &kChatMessage};
constexpr Shape kChoices{Shape::Kind::list, nullptr, nullptr, &kChatChoice};
constexpr Shape kChatResponse{Shape::Kind::record, "struct ChatResponse", "choices", &kChoices};
constexpr Shape kSongGuess{Shape::Kind::record, "struct SongGuess", "title", &kText, true};
constexpr Shape kApiErrInner{Shape::Kind::record, "struct ApiErrInner", "message", &kText};
constexpr Shape kApiErr{Shape::Kind::record, "struct ApiErr", "error", &kApiErrInner};

std::string expected_text(const Shape& shape) {
    switch (shape.kind) {
        case Shape::Kind::text: return "a string";
        case Shape::Kind::list: return "a sequence";
        case Shape::Kind::record: return shape.name;
    }
    return "a value";
}

// Collects the text values of a shape tree in document order.
class ShapeReader : public StrictSax {
public:
    explicit ShapeReader(const Shape& root) : root_(root) {}
    std::vector<std::string> texts;

    bool null() override { return scalar(JsonKind::null, nullptr); }
    bool boolean(bool) override { return scalar(JsonKind::boolean, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(JsonKind::integer, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(JsonKind::integer, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(JsonKind::floating, nullptr); }
    bool string(string_t& v) override { return scalar(JsonKind::string, &v); }
    bool start_object(std::size_t) override { return open(JsonKind::map); }
    bool start_array(std::size_t) override { return open(JsonKind::sequence); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        // The top frame is an object-form record here, since a list accepts no object. field_next
        // carries the result of the comparison to slot() for the value that follows.
        Frame& f = frames_.back();
        f.field_next = k == f.shape->field;
        if (f.field_next) {
            if (f.seen) return fail(std::string("duplicate field `") + f.shape->field + "`");
            f.seen = true;
        }
        return true;
    }

private:
    struct Frame {
        const Shape* shape;
        bool array_form = false;  // a record written as an array
        bool field_next = false;  // object form: the next value is the field's
        bool seen = false;        // the field was given
        std::size_t count = 0;    // array forms: elements so far
    };

    // The shape of the value that arrives now; null when it is skipped.
    Result<const Shape*, std::string> slot() {
        // The first value has no frame around it and must match the root.
        if (frames_.empty()) return &root_;
        Frame& f = frames_.back();
        if (f.shape->kind == Shape::Kind::list) return f.shape->inner;
        if (!f.array_form) {
            const bool mine = f.field_next;
            f.field_next = false;
            return mine ? f.shape->inner : static_cast<const Shape*>(nullptr);
        }
        // In array form the position stands for the key: the first element is the field's value,
        // and a second one, as in ["a","b"], fails.
        if (f.count++ > 0) return std::string("invalid length, expected ") + f.shape->name + " with 1 element";
        f.seen = true;
        return f.shape->inner;
    }

    bool scalar(JsonKind kind, std::string* value) {
        if (skip_depth_ > 0) return true;
        auto s = slot();
        if (!s) return fail(s.error());
        if (!*s) return true;
        // Null and numbers end here when a text is due, and so does a string where a record or
        // list is due.
        if ((*s)->kind != Shape::Kind::text || kind != JsonKind::string) return type_error(kind, **s);
        texts.push_back(std::move(*value));
        return true;
    }

    bool open(JsonKind kind) {
        if (skip_depth_ > 0) {
            // Inside a skipped value only the nesting counts: the value in {"usage":{"a":[1]}}
            // takes the depth to 1, 2 and back to 0, after which the frames apply again.
            ++skip_depth_;
            return true;
        }
        auto s = slot();
        if (!s) return fail(s.error());
        if (!*s) {
            skip_depth_ = 1;
            return true;
        }
        const Shape& shape = **s;
        // A record accepts both an object and an array, a list only an array.
        const bool fits = (shape.kind == Shape::Kind::record) ||
                          (shape.kind == Shape::Kind::list && kind == JsonKind::sequence);
        if (!fits) return type_error(kind, shape);
        // For {"choices":[{"message":{"content":"Hi"}}]} four frames are open when "Hi" arrives;
        // [[[["Hi"]]]] gives the same depth and result.
        frames_.push_back(Frame{&shape, kind == JsonKind::sequence && shape.kind == Shape::Kind::record});
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // A copy, since pop_back destroys the frame that the checks below still need.
        const Frame f = frames_.back();
        frames_.pop_back();
        if (f.shape->kind == Shape::Kind::record && !f.seen) {
            if (!f.shape->missing_is_empty) {
                if (f.array_form) return fail(std::string("invalid length 0, expected ") + f.shape->name + " with 1 element");
                return fail(std::string("missing field `") + f.shape->field + "`");
            }
            // Keeps one entry per message: two choices, the first with an empty message, give ""
            // and then the second's content.
            texts.emplace_back();
        }
        return true;
    }

    bool type_error(JsonKind kind, const Shape& expected) {
        return fail(std::string("invalid type: ") + json_kind_name(kind) + ", expected " + expected_text(expected));
    }

    // Held by reference, as are the frames' shapes, so a shape must outlive the reader; the
    // constants above do.
    const Shape& root_;
    std::vector<Frame> frames_;
    int skip_depth_ = 0;
};

Result<std::vector<std::string>, std::string> read_texts(const Shape& root, const std::string& text) {
    ShapeReader reader(root);
    if (auto parsed = strict_sax_parse(text, reader); !parsed) return std::move(parsed).error();
    return std::move(reader.texts);
}

Result<std::string, std::string> read_one_text(const Shape& root, const std::string& text) {
    auto texts = read_texts(root, text);
    // Both single-text shapes add exactly one text on success: a missing title adds "", while a
    // missing message is an error.
    if (!texts) return failure(std::move(texts).error());
    return std::move(texts->front());
}

}  // namespace

Result<std::vector<std::string>, std::string> read_chat_response(const std::string& body) {
    return read_texts(kChatResponse, body);
}

Result<std::string, std::string> read_song_guess(const std::string& text) { return read_one_text(kSongGuess, text); }

Result<std::string, std::string> read_api_error(const std::string& body) { return read_one_text(kApiErr, body); }

}  // namespace rec
