#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace ledra {

// An inline failure banner: a warning symbol and a German text in brand red on the red
// tint, with a flat close button ("xmark", accessible name "Meldung schließen").
// Hidden while it has no text. Closing hides it and emits dismissed().
class ErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit ErrorBanner(QWidget* parent = nullptr);

    // Shows the whole text, wrapped (paths and long names too), or hides the banner
    // for an empty text.
    void setMessage(const QString& text);
    QString message() const;
    QToolButton* closeButton() const { return close_; }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString message_;
    QLabel* label_;
    QToolButton* close_;
};

} // namespace ledra
