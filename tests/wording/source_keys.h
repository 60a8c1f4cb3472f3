// Finds the translation keys in C++ sources: the literals handed to a
// function that translates one of its arguments, and the literals written
// through textKey(). A translated argument built with "+" cannot be read
// from the source; it is reported as composed so the test names its keys.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora::testing {

struct SourceKeys {
    // key → "file:line" of its first use
    QMap<QString, QString> keys;
    // "file:line" → the argument's source text
    QMap<QString, QString> composed;
};

namespace source_keys_detail {

// The text with comments blanked (kept the same length, so offsets still
// give the right line).
inline QString withoutComments(const QString &src) {
    QString out = src;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\') ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            while (i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/')) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
        }
    }
    return out;
}

// Past the string or character literal that starts at i.
inline qsizetype skipLiteral(const QString &s, qsizetype i) {
    const QChar quote = s[i];
    for (++i; i < s.size() && s[i] != quote; ++i)
        if (s[i] == '\\') ++i;
    return i + 1;
}

// The top-level arguments of the call whose "(" is at open, or nothing when
// the parentheses do not close.
inline std::optional<QStringList> callArguments(const QString &s, qsizetype open) {
    QStringList args;
    int depth = 0;
    qsizetype start = open + 1;
    for (qsizetype i = open; i < s.size();) {
        const QChar c = s[i];
        if (c == '"' || c == '\'') {
            i = skipLiteral(s, i);
            continue;
        }
        if (c == '(' || c == '{' || c == '[') ++depth;
        else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) {
                args << s.mid(start, i - start);
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args << s.mid(start, i - start);
            start = i + 1;
        }
        ++i;
    }
    return std::nullopt;
}

// The name called at the "(" at open ("" for a plain parenthesis).
inline QString calleeBefore(const QString &s, qsizetype open) {
    qsizetype end = open;
    while (end > 0 && s[end - 1].isSpace()) --end;
    qsizetype start = end;
    while (start > 0 && (s[start - 1].isLetterOrNumber() || s[start - 1] == '_' || s[start - 1] == ':')) --start;
    return s.mid(start, end - start);
}

// The string literals an argument hands on as texts, unescaped: literals
// standing alone, in a literal wrapper or in a choice between texts; not
// those passed to another function (a field name, say). composed is set
// when the argument joins texts with a top-level "+".
inline QStringList literalsOf(const QString &arg, bool *composed) {
    static const QSet<QString> wrappers{QStringLiteral("QStringLiteral"),
                                        QStringLiteral("QLatin1String"),
                                        QStringLiteral("QString::fromUtf8"),
                                        QStringLiteral("QString::fromLatin1"),
                                        QStringLiteral("QString"),
                                        QStringLiteral("textKey"),
                                        QString()};
    QStringList out;
    QList<bool> textScopes; // per open parenthesis: does it hand on a text?
    *composed = false;
    for (qsizetype i = 0; i < arg.size();) {
        const QChar c = arg[i];
        if (c == '"') {
            const qsizetype end = skipLiteral(arg, i);
            QString text = arg.mid(i + 1, end - i - 2);
            text.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\n"), QLatin1String("\n"));
            text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            if (!textScopes.contains(false)) out << text;
            i = end;
            continue;
        }
        if (c == '\'') {
            i = skipLiteral(arg, i);
            continue;
        }
        if (c == '(' || c == '{' || c == '[') textScopes << (c == '(' && wrappers.contains(calleeBefore(arg, i)));
        else if ((c == ')' || c == '}' || c == ']') && !textScopes.isEmpty()) textScopes.removeLast();
        else if (c == '+' && textScopes.isEmpty()) *composed = true;
        ++i;
    }
    return out;
}

} // namespace source_keys_detail

// translating: function name → the positions of its translated arguments.
inline SourceKeys scanSourceKeys(const QStringList &roots, const QMap<QString, QList<int>> &translating,
                                 const QString &relativeTo) {
    using namespace source_keys_detail;
    SourceKeys found;
    QStringList names = translating.keys();
    names << QStringLiteral("textKey");
    for (QString &n : names) n = QRegularExpression::escape(n);
    const QRegularExpression call(QStringLiteral("(?<![\\w:])(?:[\\w]+(?:\\.|->))?(") + names.join('|') +
                                  QStringLiteral(")\\s*\\("));
    const QDir base(relativeTo);
    for (const QString &root : roots) {
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString src = withoutComments(QString::fromUtf8(f.readAll()));
            for (auto m = call.globalMatch(src); m.hasNext();) {
                const auto match = m.next();
                const QString name = match.captured(1);
                const qsizetype open = match.capturedEnd(0) - 1;
                const auto args = callArguments(src, open);
                if (!args) continue;
                const QString where = base.relativeFilePath(path) + ':' +
                                      QString::number(src.left(match.capturedStart(0)).count('\n') + 1);
                const QList<int> positions = name == QLatin1String("textKey") ? QList<int>{0} : translating.value(name);
                for (int p : positions) {
                    if (p >= args->size()) continue;
                    bool composed = false;
                    const QStringList literals = literalsOf(args->at(p), &composed);
                    if (literals.isEmpty()) continue;
                    if (composed) {
                        found.composed.insert(where, args->at(p).simplified());
                        continue;
                    }
                    for (const QString &key : literals)
                        if (!found.keys.contains(key)) found.keys.insert(key, where);
                }
            }
        }
    }
    return found;
}

} // namespace velmora::testing
