#!/usr/bin/env python3
"""Generates the C++ text lookup of Korvane from the catalogues korvane/l10n/app_<lang>.json.

    generate.py --out DIR app_en.json app_de.json ...

English (app_en.json) is the reference: it fixes the keys, their order and each text's arguments (the names in
braces, in the order they first appear in the English text). Every other catalogue given must have exactly
the same keys, and each of its texts exactly the same placeholders as the English one. Every one of the eight
languages must be given.

Writes into DIR:
  AppLocalizations.h           the abstract class, one pure virtual member per key
  AppLocalizationsLanguages.h  the final class of each generated language
  AppLocalizations.cpp         their texts, the supported locales and lookupAppLocalizations
  AppLocalizationsMembers.h    a table of every member by key, for tests that walk the whole catalogue

Exits with status 1 and a message naming the file, the key and the fault when a catalogue is not valid.
Files are rewritten only when their content changes, so an unchanged catalogue recompiles nothing.
"""

import argparse
import collections
import json
import os
import re
import sys

# Language codes in the order of the supported locales; the first one is the fallback of locale resolution.
LANGUAGES = ["de", "en", "es", "fr", "ru", "tr", "uz", "zh"]
CLASS_SUFFIX = {code: code[0].upper() + code[1:] for code in LANGUAGES}

# Arguments that are whole numbers (inserted as decimal digits); every other argument is a text.
INTEGER_ARGUMENTS = {"count"}

PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
KEY = re.compile(r"^[a-z][A-Za-z0-9]*$")

# Keys that cannot be C++ member names as they are get a trailing underscore (`delete` -> `delete_()`).
RESERVED = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq
emit signals slots foreach forever Q_EMIT linux unix
""".split())


class CatalogueError(Exception):
    pass


def member_name(key):
    return key + "_" if key in RESERVED else key


def parse_catalogue(path):
    """Reads one catalogue: a JSON object of unique keys whose values are non-empty texts."""
    def no_duplicates(pairs):
        seen = collections.OrderedDict()
        for key, value in pairs:
            if key in seen:
                raise CatalogueError(f"{path}: key \"{key}\" appears twice")
            seen[key] = value
        return seen

    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f, object_pairs_hook=no_duplicates)
    except UnicodeDecodeError as e:
        raise CatalogueError(f"{path}: not UTF-8 ({e})")
    except json.JSONDecodeError as e:
        raise CatalogueError(f"{path}: not valid JSON: {e}")
    if not isinstance(data, collections.OrderedDict):
        raise CatalogueError(f"{path}: must hold a single JSON object of key-text pairs")
    for key, value in data.items():
        if not isinstance(value, str):
            raise CatalogueError(f"{path}: \"{key}\" must be a text, not {type(value).__name__}")
        if value == "":
            raise CatalogueError(f"{path}: \"{key}\" is empty")
        if any(0xD800 <= ord(c) <= 0xDFFF for c in value):
            raise CatalogueError(f"{path}: \"{key}\" holds a lone surrogate escape")
    return data


def placeholders(path, key, text):
    """The argument names of a template in order; braces outside a placeholder are refused."""
    names = PLACEHOLDER.findall(text)
    rest = PLACEHOLDER.sub("", text)
    if "{" in rest or "}" in rest:
        raise CatalogueError(
            f"{path}: \"{key}\" has a brace outside a placeholder: {text!r} "
            "(placeholders are {name}; texts cannot hold other braces)")
    return names


def check_language(path, data, reference, reference_args):
    missing = [k for k in reference if k not in data]
    extra = [k for k in data if k not in reference]
    problems = []
    if missing:
        problems.append(f"misses {len(missing)} key(s): {', '.join(missing)}")
    if extra:
        problems.append(f"has {len(extra)} key(s) that English does not: {', '.join(extra)}")
    for key, text in data.items():
        if key not in reference:
            continue
        got = placeholders(path, key, text)
        want = reference_args[key]
        if collections.Counter(got) != collections.Counter(want):
            def shown(names):
                return ", ".join("{" + n + "}" for n in names) or "none"
            problems.append(f"\"{key}\": placeholders {shown(got)} differ from English ({shown(want)})")
    if problems:
        raise CatalogueError(f"{path}:\n  " + "\n  ".join(problems))
    if list(data) != list(reference):
        first = next(k for k, r in zip(data, reference) if k != r)
        print(f"generate.py: warning: {path}: keys are not in the order of app_en.json "
              f"(first difference at \"{first}\"); keep the English order", file=sys.stderr)


def cpp_literal(text):
    """A C++ string literal for QStringLiteral: ASCII only, everything else as universal character names."""
    out = ['"']
    for c in text:
        o = ord(c)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif o < 0x20 or o == 0x7F:
            out.append("\\%03o" % o)
        elif o < 0x80:
            out.append(c)
        elif o <= 0xFFFF:
            out.append("\\u%04X" % o)
        else:
            out.append("\\U%08X" % o)
    out.append('"')
    return "".join(out)


def cpp_comment(text):
    """The text quoted for a // comment: one line, and never ending in a backslash (which would splice
    the next line into the comment)."""
    return '"' + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r") + '"'


def signature(key, args):
    params = ", ".join(("qint64 " if a in INTEGER_ARGUMENTS else "const QString& ") + member_name(a) for a in args)
    return f"QString {member_name(key)}({params}) const"


def body(text, args):
    """Plain concatenation of the template's constant pieces and its arguments."""
    parts = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            parts.append(f"QStringLiteral({cpp_literal(text[pos:m.start()])})")
        name = m.group(1)
        parts.append(f"QString::number({member_name(name)})" if name in INTEGER_ARGUMENTS
                     else member_name(name))
        pos = m.end()
    if pos < len(text):
        parts.append(f"QStringLiteral({cpp_literal(text[pos:])})")
    if len(parts) == 1 and parts[0] in args:
        return parts[0]
    return " + ".join(parts)


HEADER_NOTE = "// Generated by korvane/l10n/generate.py from korvane/l10n/app_*.json. Do not edit.\n"


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def generate_abstract(reference, reference_args):
    lines = [HEADER_NOTE, "#pragma once\n\n",
             "#include <QList>\n#include <QString>\n\n#include <memory>\n\n",
             '#include "l10n/AppLocale.h"\n#include "l10n/AppLocalizationsDelegate.h"\n\n',
             "class QObject;\n\nnamespace korvane {\n\n",
             "// The interface texts of one language. Each key of the catalogue is a member of the same name (a key\n",
             "// that is a C++ keyword gets a trailing underscore: `delete_()`, `or_()`, `register_()`). Members\n",
             "// with arguments insert them verbatim by plain concatenation. A language object is immutable and\n",
             "// holds no state that a caller reads.\n",
             "class AppLocalizations {\npublic:\n",
             "    virtual ~AppLocalizations() = default;\n\n",
             "    // The texts of the nearest LocalizationScope installed on `view` or one of its ancestors. The\n",
             "    // reference stays valid until that scope's locale changes. Throws std::logic_error when no scope\n",
             "    // is above `view` (a programming error).\n",
             "    static const AppLocalizations& of(const QObject* view);\n\n",
             "    // The languages this build carries, in the order of locale resolution; the first is the fallback.\n",
             "    static const QList<AppLocale>& supportedLocales();\n\n",
             "    // The one delegate that loads the language objects for a localization scope.\n",
             "    static const AppLocalizationsDelegate delegate;\n\n"]
    for key, text in reference.items():
        lines.append(f"    // {cpp_comment(text)}\n")
        lines.append(f"    virtual {signature(key, reference_args[key])} = 0;\n")
    lines.append("};\n\n")
    lines.append("// A new language object for the locale's language code (script and country are ignored). Throws\n"
                 "// UnsupportedLocaleError for a language this build does not carry.\n"
                 "std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);\n\n"
                 "} // namespace korvane\n")
    return "".join(lines)


def generate_languages(languages, reference, reference_args):
    lines = [HEADER_NOTE, "#pragma once\n\n", '#include "l10n/generated/AppLocalizations.h"\n\n',
             "namespace korvane {\n"]
    for code in languages:
        cls = "AppLocalizations" + CLASS_SUFFIX[code]
        lines.append(f"\nclass {cls} final : public AppLocalizations {{\npublic:\n")
        for key in reference:
            lines.append(f"    {signature(key, reference_args[key])} override;\n")
        lines.append("};\n")
    lines.append("\n} // namespace korvane\n")
    return "".join(lines)


def generate_source(languages, catalogues, reference, reference_args):
    lines = [HEADER_NOTE, '#include "l10n/generated/AppLocalizationsLanguages.h"\n\n',
             "namespace korvane {\n"]
    for code in languages:
        cls = "AppLocalizations" + CLASS_SUFFIX[code]
        lines.append(f"\n// {cls}\n\n")
        for key in reference:
            args = [member_name(a) for a in reference_args[key]]
            sig = signature(key, reference_args[key]).replace(
                f"QString {member_name(key)}(", f"QString {cls}::{member_name(key)}(", 1)
            lines.append(f"{sig}\n{{\n    return {body(catalogues[code][key], args)};\n}}\n")
    lines.append("\nconst QList<AppLocale>& AppLocalizations::supportedLocales()\n{\n"
                 "    static const QList<AppLocale> locales{\n")
    for code in languages:
        lines.append(f"        AppLocale{{QStringLiteral(\"{code}\"), {{}}, {{}}}},\n")
    lines.append("    };\n    return locales;\n}\n\n")
    lines.append("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale)\n{\n")
    for code in languages:
        cls = "AppLocalizations" + CLASS_SUFFIX[code]
        lines.append(f"    if (locale.languageCode == u\"{code}\")\n        return std::make_unique<{cls}>();\n")
    lines.append("    throw UnsupportedLocaleError(locale);\n}\n\n} // namespace korvane\n")
    return "".join(lines)


def generate_members(reference, reference_args):
    lines = [HEADER_NOTE, "#pragma once\n\n", "#include <QStringList>\n\n#include <vector>\n\n",
             '#include "l10n/generated/AppLocalizations.h"\n\n', "namespace korvane {\n\n",
             "// Every member of AppLocalizations by its catalogue key, for tests that walk the whole catalogue.\n",
             "// `text` calls the member with `arguments` in the member's order; a whole-number argument is\n",
             "// given as its decimal digits.\n",
             "struct AppLocalizationsMember {\n    const char* key;\n    QStringList argumentNames;\n",
             "    QString (*text)(const AppLocalizations& texts, const QStringList& arguments);\n};\n\n",
             "inline const std::vector<AppLocalizationsMember>& appLocalizationsMembers()\n{\n",
             "    static const std::vector<AppLocalizationsMember> members{\n"]
    for key in reference:
        args = reference_args[key]
        names = ", ".join(f'QStringLiteral("{a}")' for a in args)
        call_args = ", ".join(f"a.at({i}).toLongLong()" if a in INTEGER_ARGUMENTS else f"a.at({i})"
                              for i, a in enumerate(args))
        param = "const QStringList& a" if args else "const QStringList&"
        lines.append(f'        {{"{key}", {{{names}}}, [](const AppLocalizations& t, {param}) '
                     f"{{ return t.{member_name(key)}({call_args}); }}}},\n")
    lines.append("    };\n    return members;\n}\n\n} // namespace korvane\n")
    return "".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder for the generated sources")
    parser.add_argument("catalogues", nargs="+", help="the app_<lang>.json files present")
    options = parser.parse_args(argv)

    by_language = {}
    for path in options.catalogues:
        m = re.fullmatch(r"app_([a-z]+)\.json", os.path.basename(path))
        if not m or m.group(1) not in LANGUAGES:
            raise CatalogueError(f"{path}: not a catalogue of a supported language "
                                 f"(expected app_<lang>.json, lang one of {', '.join(LANGUAGES)})")
        if m.group(1) in by_language:
            raise CatalogueError(f"{path}: language {m.group(1)} given twice")
        by_language[m.group(1)] = path
    missing = [f"app_{code}.json" for code in LANGUAGES if code not in by_language]
    if missing:
        raise CatalogueError(f"missing catalogue(s): {', '.join(missing)}; every language needs one")

    catalogues = {code: parse_catalogue(path) for code, path in by_language.items()}
    reference = catalogues["en"]
    reference_args = {}
    for key, text in reference.items():
        if not KEY.match(key):
            raise CatalogueError(f"{by_language['en']}: \"{key}\" is not a key (lower camel case letters and digits)")
        args = placeholders(by_language["en"], key, text)
        if len(set(args)) != len(args):
            raise CatalogueError(f"{by_language['en']}: \"{key}\" names an argument twice")
        reference_args[key] = args
    members = collections.Counter(member_name(k) for k in reference)
    clash = [m for m, n in members.items() if n > 1]
    if clash:
        raise CatalogueError(f"{by_language['en']}: keys map to the same member name: {', '.join(clash)}")

    for code, data in catalogues.items():
        if code != "en":
            check_language(by_language[code], data, reference, reference_args)

    languages = [code for code in LANGUAGES if code in catalogues]
    os.makedirs(options.out, exist_ok=True)
    write_if_changed(os.path.join(options.out, "AppLocalizations.h"), generate_abstract(reference, reference_args))
    write_if_changed(os.path.join(options.out, "AppLocalizationsLanguages.h"),
                     generate_languages(languages, reference, reference_args))
    write_if_changed(os.path.join(options.out, "AppLocalizations.cpp"),
                     generate_source(languages, catalogues, reference, reference_args))
    write_if_changed(os.path.join(options.out, "AppLocalizationsMembers.h"),
                     generate_members(reference, reference_args))


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except CatalogueError as e:
        print(f"error: localized texts: {e}", file=sys.stderr)
        sys.exit(1)
