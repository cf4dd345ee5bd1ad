#include "ui/han_word_keeper.h"

#include "ui/han_line_breaks.h"

namespace tesmo {

HanWordKeeper::HanWordKeeper(QObject *parent) : QObject(parent) {}

void HanWordKeeper::setTarget(QObject *target)
{
    if (target == m_target)
        return;
    disconnect(m_changes);
    m_target = target;
    m_text = {};
    if (target) {
        const QMetaObject *type = target->metaObject();
        m_text = type->property(type->indexOfProperty("text"));
        if (m_text.hasNotifySignal()) {
            const int keep = staticMetaObject.indexOfMethod("keep()");
            m_changes = QMetaObject::connect(target, m_text.notifySignalIndex(), this, keep);
        }
    }
    Q_EMIT targetChanged();
    keep();
}

void HanWordKeeper::keep()
{
    QString text = m_target && m_text.isValid() ? m_text.read(m_target).toString() : QString();
    // A binding on the text stays in place: written through the property
    // system, not by QML, the kept text does not replace it, and the next
    // value the binding gives comes back here.
    const QString kept = keepHanWordsWhole(QString(text).remove(QChar(u'\u2060')));
    if (kept != text) {
        m_text.write(m_target, kept);
        return; // the write comes back here
    }
    QString plain = tesmo::plainText(text);
    if (plain != m_plainText) {
        m_plainText = std::move(plain);
        Q_EMIT plainTextChanged();
    }
}

} // namespace tesmo
