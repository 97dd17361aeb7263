#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

class QPushButton;

// A label that runs OnClick when it is clicked with the left button.
class TLinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

// The about box: the program's title, file name and icon, a credit line, and links to the
// makers' web page and mail address, in the face its owner gives it.
class TInfoForm : public QDialog {
    Q_OBJECT

public:
    TInfoForm(QWidget* Owner, const QFont& Face);

    static constexpr int ClientWidth = 296;
    static constexpr int ClientHeight = 109;

    void FormKeyDown(int Key);
    void lblURLClick();
    void lblMailClick();

protected:
    // Keyboard preview: the box sees key presses before its controls do.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildLayout();
    void FormCreate();
    void CentreOn(const QWidget& Owner);

    QLabel* AppIcon;
    QLabel* lblExeName;
    QLabel* lblComment;
    QPushButton* BitBtn1;
    QWidget* Panel1;
    QWidget* Panel2;
    QWidget* Panel3;
    QLabel* Label4;
    QLabel* Label3;
    TLinkLabel* lblURL;
    TLinkLabel* lblMail;
};

// Shows the about box modally over Owner, in Face, and frees it when it closes.
void ShowAbout(QWidget* Owner, const QFont& Face);

// Hands a document (a web address, a MailTo: address) to the desktop. When the desktop cannot
// take it, an information box captioned "情報" says "Hi!".
void OpenDocument(const std::string& Document);
