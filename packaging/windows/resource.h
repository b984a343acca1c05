// Resource identifiers of tarvo_remote.exe.
#define IDI_APP_ICON 101
