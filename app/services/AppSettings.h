#pragma once

#include <QString>

// The user's choices that outlive a run, in an INI file in the data directory. Each value is
// read when asked for, so a change made on the settings screen reaches whoever asks next.
class AppSettings
{
public:
    static constexpr int kDefaultMaxViewers = 8;
    static constexpr int kMaxViewersLimit = 32;

    // `filePath`: the data directory's settings file when empty; nothing is kept without one.
    explicit AppSettings(const QString &filePath = {});

    // How many viewers a sharing host serves at once, 1 to kMaxViewersLimit.
    int maxViewers() const;
    // False, and nothing stored, for a count outside 1 to kMaxViewersLimit.
    bool setMaxViewers(int count);

    // Whether a viewer tries a device's direct addresses beside the relay; on unless turned off.
    bool p2pEnabled() const;
    bool setP2pEnabled(bool enabled);

    // The picture quality this viewer asks its hosts for (ControlMessage's levels).
    int qualityLevel() const;
    // False, and nothing stored, for a level outside that range.
    bool setQualityLevel(int level);

    // Whether this side shares its clipboard with the other side of a session ("剪贴板同步"),
    // as a viewer and as a host; on unless turned off.
    bool clipboardSyncEnabled() const;
    bool setClipboardSyncEnabled(bool enabled);

    // Whether this side sends and takes files in a session ("文件传输"), as a viewer and as a
    // host; on unless turned off.
    bool fileTransferEnabled() const;
    bool setFileTransferEnabled(bool enabled);

    // Whether a sharing host shows the account's other clients a preview of its screen
    // ("设备预览"); on unless turned off.
    bool previewsEnabled() const;
    bool setPreviewsEnabled(bool enabled);

private:
    QString m_filePath;
};
