#pragma once

#include <QString>

#include <optional>

namespace korvane {

// A value the account service sends as a word: one the client knows, or the word of one it does not, kept as read
// so that it is shown and sent back unchanged. `Name` gives a known value's word, `Named` the value of exactly
// one of those words (none for any other text).
template <typename Enum, QString (*Name)(Enum), std::optional<Enum> (*Named)(const QString&)>
class StoredWord {
public:
    // A known value; implicit, as every known value is a stored one.
    StoredWord(Enum value)
        : _value(value)
    {}
    // Named's value, else the word kept as it is.
    static StoredWord fromWord(const QString& word)
    {
        StoredWord stored;
        stored._value = Named(word);
        if (!stored._value)
            stored._unknownWord = word;
        return stored;
    }

    // None for a word the client does not know.
    std::optional<Enum> value() const { return _value; }
    // The value's word, or the unknown word as read.
    QString word() const { return _value ? Name(*_value) : _unknownWord; }
    bool is(Enum value) const { return _value == value; }

    bool operator==(const StoredWord&) const = default;

private:
    StoredWord() = default;
    std::optional<Enum> _value;
    QString _unknownWord;
};

} // namespace korvane
