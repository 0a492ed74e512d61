// A device indicator of the state panel: a disabled check box used only as a
// picture, one of the images "ok", "stop" or "question".
#pragma once

#include <QCheckBox>
#include <QString>

namespace Tessary {

class DeviceIndicator : public QCheckBox {
    Q_OBJECT
public:
    explicit DeviceIndicator(QWidget *parent = nullptr);

    // "ok", "stop" or "question".
    void setImage(const QString &name);
    QString image() const { return image_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString image_ = QStringLiteral("question");
};

} // namespace Tessary
