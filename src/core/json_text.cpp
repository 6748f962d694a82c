/*
 * Serialises a Json value as indented text made only of ASCII characters, and converts line ends
 * for Windows. write_json starts write_value at depth 0. write_value recurses through objects and
 * arrays, and hands strings to write_string and floating numbers to write_real. All of them append
 * to one shared output string. to_platform_line_ends works on finished text.
 */
#include "core/json_text.h"

#include "core/platform.h"

#include <QString>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace spindra {
namespace {

// The mask keeps the value to four hex digits, so the seven characters plus the terminator fit in
// buf.
void append_u_escape(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
    out += buf;
}

void write_string(std::string& out, const std::string& s) {
    // UTF-16 units: a character above U+FFFF comes out as its two surrogate escapes.
    const QString text = QString::fromStdString(s);
    out += '"';
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (unit < 0x20 || unit > 0x7E)
                append_u_escape(out, unit);
            else
                out += static_cast<char>(unit);
        }
    }
    out += '"';
}

void write_real(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "null";
        return;
    }
    if (std::isinf(v)) {
        // Reads back as the same infinite value in every JSON reader that accepts it.
        out += v > 0 ? "1e999" : "-1e999";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, res.ptr);
    // to_chars writes 3.0 as "3", so ".0" is added to keep it a real number when read back. A
    // value like 1e+20 already has an "e" and is left alone.
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    out += text;
}

void write_value(std::string& out, const Json& v, int depth) {
    // Members sit one level deeper than their bracket. At depth 1, members get four spaces and the
    // closing bracket gets two.
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing_indent(static_cast<size_t>(depth) * 2, ' ');
    switch (v.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool is_object = v.is_object();
        // Empty containers stay on one line, with no newline inside.
        if (v.empty()) {
            out += is_object ? "{}" : "[]";
            return;
        }
        out += is_object ? "{\n" : "[\n";
        bool first = true;
        for (const auto& item : v.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            if (is_object) {
                write_string(out, item.key());
                out += ": ";
            }
            write_value(out, item.value(), depth + 1);
        }
        out += "\n" + closing_indent + (is_object ? "}" : "]");
        return;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        write_real(out, v.get<double>());
        return;
    case Json::value_t::null:
    // These kinds have no JSON text and are written as null.
    case Json::value_t::discarded:
    case Json::value_t::binary:
        out += "null";
        return;
    }
}

} // namespace

std::string write_json(const Json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string to_platform_line_ends(std::string text) {
    // Other platforms get the text back unchanged.
    if (current_platform() != Platform::WINDOWS)
        return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Each "\n" gets a "\r" placed before it.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace spindra
