#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// A fixed line height for every paragraph of a TextEdit, which has no line
// height of its own. Fixed pixels, not a multiple: the multiple would apply
// to the Han font's already tall line spacing.
class TextLineHeight : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A TextEdit's textDocument (a QQuickTextDocument).
    Q_PROPERTY(QObject *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal pixels READ pixels WRITE setPixels NOTIFY pixelsChanged)

public:
    explicit TextLineHeight(QObject *parent = nullptr);

    QObject *document() const { return m_document; }
    void setDocument(QObject *document);
    qreal pixels() const { return m_pixels; }
    void setPixels(qreal pixels);

Q_SIGNALS:
    void documentChanged();
    void pixelsChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> m_document;
    QMetaObject::Connection m_contents;
    qreal m_pixels = 0;
    bool m_applying = false;
};

} // namespace tesmo
