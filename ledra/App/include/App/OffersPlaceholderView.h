// The screen of the offers item until offers exist: a symbol, "Angebote kommen bald"
// and one line of explanation, centred on the background.
#pragma once

#include <QWidget>

namespace ledra::app {

class OffersPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit OffersPlaceholderView(QWidget* parent = nullptr);
};

} // namespace ledra::app
