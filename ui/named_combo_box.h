#pragma once

#include <QComboBox>

namespace kv {

// A combo box that a screen reader calls by its label (its accessible name,
// else its buddy label's text) whatever is chosen in it; the chosen item is
// its value. Qt's own combo box on Linux gives the chosen item as the name
// as soon as there is one, so the label is no longer heard.
class NamedComboBox final : public QComboBox {
    Q_OBJECT
public:
    explicit NamedComboBox(QWidget* parent = nullptr);
};

} // namespace kv
