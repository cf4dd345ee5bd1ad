#include "ui/han_line_breaks.h"

#include <QList>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tesmo {

namespace {

constexpr char16_t wordJoiner = u'\u2060';

bool hasHan(const QString &text)
{
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han)
            return true;
    }
    return false;
}

// One iterator for the UI thread: making one reads the dictionary.
icu::BreakIterator *chineseWords()
{
    thread_local const std::unique_ptr<icu::BreakIterator> words = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return words.get();
}

} // namespace

QString keepHanWordsWhole(const QString &text)
{
    icu::BreakIterator *words = chineseWords();
    if (!words || !hasHan(text))
        return text;
    // UTF-16 on both sides: ICU's offsets are QString's.
    const icu::UnicodeString source(false, reinterpret_cast<const char16_t *>(text.utf16()),
                                    static_cast<int32_t>(text.size()));
    words->setText(source);

    // Where joiners go, as offsets into `text`, and where the words start.
    std::vector<qsizetype> joins;
    std::vector<std::pair<qsizetype, qsizetype>> wordSpans;
    bool lonePending = false;
    for (int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        const int status = words->getRuleStatus();
        if (status == UBRK_WORD_NONE) {
            lonePending = false;
            continue;
        }
        const bool ideographic = status >= UBRK_WORD_IDEO && status < UBRK_WORD_IDEO_LIMIT;
        const bool single =
            ideographic && QStringView(text).sliced(start, end - start).toUcs4().size() == 1;
        // Two one-character words in a row are most often a word the
        // dictionary lacks ("链|接", "账|号"): they go together.
        if (single && lonePending && wordSpans.back().second == start) {
            joins.push_back(start);
            wordSpans.back().second = end;
            lonePending = false;
            continue;
        }
        lonePending = single;
        wordSpans.emplace_back(start, end);
        if (!ideographic)
            continue;
        for (qsizetype at = start + 1; at < end; ++at) {
            if (!QChar::isLowSurrogate(text.at(at).unicode()))
                joins.push_back(at);
        }
    }
    // The last line: the last words, joined until they are two words and
    // more than two characters ("账号。" is two words to the dictionary, and
    // still a widow). A space ends the search: a break there is the writer's.
    qsizetype letters = 0;
    std::size_t tailWords = 0;
    for (auto word = wordSpans.rbegin(); word != wordSpans.rend(); ++word) {
        ++tailWords;
        letters +=
            QStringView(text).sliced(word->first, word->second - word->first).toUcs4().size();
        if (tailWords >= 2 && letters > 2)
            break;
        if (word->first == 0 || text.at(word->first - 1).isSpace())
            break;
        joins.push_back(word->first);
    }
    std::sort(joins.begin(), joins.end());

    QString kept;
    kept.reserve(text.size() + qsizetype(joins.size()));
    qsizetype from = 0;
    for (const qsizetype at : joins) {
        kept.append(QStringView(text).sliced(from, at - from));
        kept.append(QChar(wordJoiner));
        from = at;
    }
    kept.append(QStringView(text).sliced(from));
    return kept;
}

QString plainText(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char32_t c = text.at(at).isHighSurrogate() && at + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
                               : text.at(at).unicode();
        const qsizetype length = c > 0xFFFF ? 2 : 1;
        const bool shapesGlyphs = c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F);
        if (QChar::category(c) != QChar::Other_Format || shapesGlyphs)
            plain.append(QStringView(text).sliced(at, length));
        at += length - 1;
    }
    return plain;
}

} // namespace tesmo
