/* A stand-in for the Messenger client and the Winamp player under wine: makes a window of each
 * of "msnmsblclass" ("MSN Messenger"), "MSNHiddenWindowClass" (never shown) and "Winamp v1.x",
 * prints "ready <main> <hidden> <player>" and then a line for everything that reaches them:
 *   settext <class> <hex caption>
 *   message <class> <name> <wparam> <lparam> <value>   (value: the 16-bit number at lparam in
 *                                                      the sending helper, "-" when unreadable)
 *   command <class> <wparam>
 * Input lines: "recreate" makes a new Messenger main window and prints "main <window>". */
#include <stdio.h>
#include <string.h>
#include <windows.h>
/* After windows.h, which it needs. */
#include <tlhelp32.h>

#define WM_RECREATE (WM_APP + 1)

static UINT shutdownMessage;
static HWND mainWindow;
static DWORD mainThread;

static const char *classOf(HWND window)
{
    static char name[64];
    if (!GetClassNameA(window, name, sizeof name))
        strcpy(name, "?");
    return name;
}

/* The shut-down message carries an address inside its sender; the helper is the only sender. */
static void printSendersValue(LPARAM address)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    if (snapshot != INVALID_HANDLE_VALUE && Process32First(snapshot, &entry)) {
        do {
            if (_stricmp(entry.szExeFile, "quorvex-wine-helper.exe") == 0) {
                HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, entry.th32ProcessID);
                short value = -1;
                SIZE_T got = 0;
                if (process &&
                    ReadProcessMemory(process, (LPCVOID)address, &value, sizeof value, &got) &&
                    got == sizeof value) {
                    printf(" %d", value);
                    CloseHandle(process);
                    CloseHandle(snapshot);
                    return;
                }
                if (process)
                    CloseHandle(process);
            }
        } while (Process32Next(snapshot, &entry));
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
    printf(" -");
}

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT && lParam) {
        const unsigned char *text = (const unsigned char *)lParam;
        printf("settext %s ", classOf(window));
        if (!*text)
            putchar('-');
        for (; *text; ++text)
            printf("%02x", *text);
        putchar('\n');
        fflush(stdout);
    } else if (message == WM_COMMAND) {
        printf("command %s %llu\n", classOf(window), (unsigned long long)wParam);
        fflush(stdout);
        return 0;
    } else if (message == shutdownMessage) {
        printf("message %s TryMsnMsgrShutdown %lld %lld", classOf(window), (long long)wParam,
               (long long)lParam);
        printSendersValue(lParam);
        putchar('\n');
        fflush(stdout);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static HWND make(const char *className, const char *caption, BOOL visible)
{
    HWND window = CreateWindowExA(0, className, caption, WS_OVERLAPPEDWINDOW, 10, 10, 240, 160,
                                  NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (visible)
        ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

static DWORD WINAPI readInput(LPVOID unused)
{
    char line[256];
    (void)unused;
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "recreate", 8) == 0)
            PostThreadMessageA(mainThread, WM_RECREATE, 0, 0);
    }
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return 0;
}

int main(void)
{
    const char *classes[] = {"msnmsblclass", "MSNHiddenWindowClass", "Winamp v1.x"};
    HWND hidden;
    HWND player;
    MSG msg;
    int i;
    for (i = 0; i < 3; ++i) {
        WNDCLASSA windowClass;
        memset(&windowClass, 0, sizeof windowClass);
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleA(NULL);
        windowClass.lpszClassName = classes[i];
        RegisterClassA(&windowClass);
    }
    shutdownMessage = RegisterWindowMessageA("TryMsnMsgrShutdown");
    mainThread = GetCurrentThreadId();
    mainWindow = make(classes[0], "MSN Messenger", TRUE);
    hidden = make(classes[1], "", FALSE);
    player = make(classes[2], "3. Some Artist - Some Song - Winamp [Stopped]", TRUE);
    printf("ready %lu %lu %lu\n", (unsigned long)(ULONG_PTR)mainWindow,
           (unsigned long)(ULONG_PTR)hidden, (unsigned long)(ULONG_PTR)player);
    fflush(stdout);
    CreateThread(NULL, 0, readInput, NULL, 0, NULL);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (msg.hwnd == NULL && msg.message == WM_RECREATE) {
            DestroyWindow(mainWindow);
            mainWindow = make(classes[0], "MSN Messenger", TRUE);
            printf("main %lu\n", (unsigned long)(ULONG_PTR)mainWindow);
            fflush(stdout);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
