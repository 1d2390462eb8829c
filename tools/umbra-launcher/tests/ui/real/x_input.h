// The real mouse and keyboard: xdotool moves the X server's pointer and presses its buttons and
// keys, so the window receives exactly what a player's hardware would send, focus rules and
// event propagation included.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace umbra::ui::test {

// Runs xdotool with these arguments; false when it fails.
bool xdotool(const QStringList& args);

// Moves the pointer to a point of the widget (its centre by default) and waits until the
// window has taken in the motion.
void point_at(const QWidget* widget);
void point_at(const QWidget* widget, QPoint local);

// Points at the widget's centre and clicks there.
void click_on(const QWidget* widget);

void press_button();
void release_button();
// A left click where the pointer is.
void click();
// Wheel notches where the pointer is: positive turns towards the player (down the page).
void wheel(int notches);
// Types text, then presses the named keys (X key names such as "Return").
void type_text(const QString& text);
void press_key(const QString& key);

// Processes events for a while, so that what the X server sent has arrived.
void settle(int ms = 150);

}  // namespace umbra::ui::test
