#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>

// A Material 3 outlined text field: a rounded outline with an optional leading icon glyph and a
// label that rests inside the field while it is empty and unfocused, and floats into a gap of
// the top outline otherwise. The hint shows only while the label floats over an empty field.
// It is a real line edit, so editing, selection, the clipboard and accessibility are Qt's own;
// the label is its accessible name. Enter emits returnPressed() and, when a next field is set,
// moves the keyboard focus there.
class OutlinedField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int kTopInset = 8; // room for the floating label above the outline
    static constexpr int kBoxHeight = 56;

    explicit OutlinedField(const QString &label, const QString &leadingIcon = QString(), QWidget *parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    QString leadingIcon() const { return m_icon; }
    void setLeadingIcon(const QString &iconName);
    QString hint() const { return m_hint; }
    void setHint(const QString &hint);

    // Hidden text shows a "•" for every character.
    bool isTextHidden() const { return echoMode() == QLineEdit::Password; }
    void setTextHidden(bool hidden);
    // Asks on-screen keyboards for digits; any text is still accepted.
    bool isNumeric() const;
    void setNumeric(bool numeric);

    QWidget *nextField() const { return m_next; }
    void setNextField(QWidget *next) { m_next = next; }

    // True while the label sits in the top outline.
    bool isLabelFloating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateMargins();
    void followFloatState();
    void paintDecoration(QPainter &painter);

    QString m_label;
    QString m_icon;
    QString m_hint;
    QPointer<QWidget> m_next;
    QVariantAnimation m_float;
    qreal m_floatProgress = 0; // 0 resting, 1 floating
};
