#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/DropBatch.h"
#include "engine/MainCommands.h"
#include "engine/MainOptions.h"
#include "engine/MainSettings.h"
#include "platform/stringlist.h"
#include "window/iDragDrop.h"

class QAction;
class QMenu;
class QSlider;
class QStatusBar;
class QTimer;
class TGauge;

// The main window's face, "ＭＳ ゴシック" at 13 pixels; fontconfig does not know that family,
// so it is mapped to IPAGothic.
QFont MainFormFont();

// Elapsed milliseconds as a time of day, "hh:nn:ss": a part second is dropped and from
// 24 hours on the hours start again.
std::string FormatElapsed(std::uint32_t Milliseconds);

// A panel: one widget with a centred caption, a lowered outer and a raised inner bevel.
class TPanel : public QLabel {
    Q_OBJECT

public:
    TPanel(const QString& Caption, const QColor& Color, QWidget* Parent);

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// The program's one window. Its controls hold the packer settings; it runs the drop batch
// and the packer's informational commands, and keeps the settings file.
class TMainForm : public QMainWindow, public MainSettings::TSettingsHolder {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Controls.
    QLabel* Label2;
    QSlider* TrkLevel;
    QLabel* LblLevel;
    TPanel* PnlComp;
    TPanel* PnlDeComp;
    QStatusBar* Status;
    std::array<QLabel*, 2> StatusPanels;
    // The panels' widths as designed; the last panel is drawn on to the status bar's right edge.
    static constexpr std::array<int, 2> StatusPanelWidths{65, 208};
    QTimer* Timer;
    QMenu* MenuFile;
    QAction* MenuPath;
    QAction* MenuSays;
    QAction* MenuLicense;
    QAction* MenuVersion;
    QMenu* MenuOpt;
    // The OPTION menu's items, one per row of MainOptions::OptionItems, in its order; the
    // design's three by name as well.
    std::array<QAction*, MainOptions::OptionItems.size()> OptionMenuItems{};
    QAction*& MenuBackup = OptionMenuItems[MainOptions::OptionIndex("MenuBackup")];
    QAction*& MenuExport = OptionMenuItems[MainOptions::OptionIndex("MenuExport")];
    QAction*& MenuIcon = OptionMenuItems[MainOptions::OptionIndex("MenuIcon")];
    QAction*& MenuLzma = OptionMenuItems[MainOptions::OptionIndex("MenuLzma")];
    QMenu* MenuMisc;
    QAction* MenuAbout;

    // Start-up and shut-down.
    void FormCreate();
    void FormDestroy();
    void FormCloseQuery(bool& CanClose) const;
    void TrkLevelChange();
    void CheckPacker();
    void LoadSettings();
    void SaveSettings() const;

    // Menu commands.
    void MenuPathClick();
    void MenuSaysClick();
    void MenuLicenseClick();
    void MenuVersionClick();
    void MenuAboutClick();

    // The drop batch and the output lists.
    void FilesDropped(const TStringList& Files, const TStringList& Dirs, QWidget* Target, QPoint Point);
    void ClearOutput();
    void ShowOutput();
    void RunAndShow(const std::string& CommandLine);

    // Packer runs for one file, on the settings the controls hold at that moment.
    MainCommands::TPackerSettings Settings() const;
    virtual void CompressFile(const std::string& File);
    virtual void DecompressFile(const std::string& File);
    virtual void CompressBest(const std::string& File);

    // Gauge and clock.
    void StartProgress(int Count);
    void StepProgress();
    void StopProgress();
    void TimerTimer();

    bool Busy() const { return FBusy; }
    TGauge* Gauge() const { return FGauge.get(); }
    const TStringList& OutLines() const { return FOutLines; }
    const TStringList& ErrLines() const { return FErrLines; }

    // TSettingsHolder: the values the settings file keeps.
    int Left() const override;
    void SetLeft(int Value) override;
    int Top() const override;
    void SetTop(int Value) override;
    std::string PathCaption() const override;
    void SetPathCaption(const std::string& Value) override;
    bool Option(std::size_t Index) const override;
    void SetOption(std::size_t Index, bool Value) override;
    int Position() const override;
    void SetPosition(int Value) override;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildControls();
    void BuildStatusBar();
    void BuildMenus();
    QAction* AddCommand(QMenu* Menu, const char* Name, const QString& Caption, void (TMainForm::*Handler)());
    QAction* AddCheckItem(QMenu* Menu, const MainOptions::TOptionItem& Item);
    void RunHandler(const std::function<void()>& Handler);
    void PackFiles(const TStringList& Files, const QWidget* Target);
    void PackFile(DropBatch::TJob Job, const std::string& File);
    void ReturnToIdle();

    std::unique_ptr<TGauge> FGauge;
    std::uint32_t FStartTick = 0;
    std::string FIniName;
    std::unique_ptr<TShellDrop> FDrop;
    bool FBusy = false;
    TStringList FOutLines;
    TStringList FErrLines;
    // Handlers running, outermost to innermost; a close accepted inside one waits for the
    // outermost to return, so a running command and its boxes are never cut short.
    int FHandlerDepth = 0;
    bool FCloseDeferred = false;
};
