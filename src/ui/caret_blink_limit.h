#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tesmo {

// Stops the text caret from blinking after a while without input, as the
// desktop toolkits do: a blinking caret wakes the program twice a second for
// as long as a field has focus, in the tray all day as well. The caret stays
// shown while it rests; the next key, click or focus change lets it blink.
class CaretBlinkLimit : public QObject
{
    Q_OBJECT

public:
    explicit CaretBlinkLimit(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                             QObject *parent = nullptr);
    // Gives the toolkit its blink back.
    ~CaretBlinkLimit() override;

    bool isResting() const { return m_resting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wake();
    void rest();

    int m_flashTime = 0;
    bool m_resting = false;
    QTimer m_timer;
};

} // namespace tesmo
