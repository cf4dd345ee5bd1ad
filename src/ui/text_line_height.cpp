/*
 * Gives all blocks of a document one fixed line height. Both setters and the document's
 * contentsChanged signal lead to apply(), which formats the whole document only if some block
 * lacks the height. Formatting changes the contents in turn, so m_applying stops that signal from
 * starting a nested pass.
 */
#include "ui/text_line_height.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace tesmo {

TextLineHeight::TextLineHeight(QObject *parent) : QObject(parent) {}

void TextLineHeight::setDocument(QObject *object)
{
    auto *document = qobject_cast<QQuickTextDocument *>(object);
    if (m_document == document)
        return;
    // Otherwise edits in the old document, if it lives on, would still trigger apply().
    disconnect(m_contents);
    m_document = document;
    // New text comes in as new blocks without the height: set it again.
    if (m_document && m_document->textDocument())
        m_contents = connect(m_document->textDocument(), &QTextDocument::contentsChanged, this,
                             &TextLineHeight::apply);
    apply();
    Q_EMIT documentChanged();
}

void TextLineHeight::setPixels(qreal pixels)
{
    if (qFuzzyCompare(m_pixels, pixels))
        return;
    m_pixels = pixels;
    apply();
    Q_EMIT pixelsChanged();
}

void TextLineHeight::apply()
{
    if (m_applying || !m_document || m_pixels <= 0)
        return;
    QTextDocument *text = m_document->textDocument();
    if (!text)
        return;
    bool missing = false;
    for (QTextBlock block = text->begin(); block.isValid() && !missing; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        missing = format.lineHeightType() != QTextBlockFormat::FixedHeight ||
                  !qFuzzyCompare(format.lineHeight(), m_pixels);
    }
    if (!missing)
        return;
    m_applying = true;
    QTextBlockFormat format;
    format.setLineHeight(m_pixels, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    // Merging sets the line height alone and keeps each block's other properties, such as
    // alignment.
    cursor.mergeBlockFormat(format);
    m_applying = false;
}

} // namespace tesmo
