/* Runs under wine in the Messenger client's prefix and reaches its windows for the program,
 * which cannot: Wine's windows are Win32 windows first, their X side carries no Win32 class, and
 * Win32 messages never travel as X events. One request a line on standard input, one answer a
 * line on standard output, in order; texts travel as hexadecimal UTF-8.
 *
 *   find <class> [<caption>]        -> ok <window>        (0 when there is none)
 *   gettext <window>                -> ok <caption>
 *   settext <window> <caption>      -> ok
 *   register <name>                 -> ok <message>
 *   post|send <window> <name> <wparam> <lparam>  -> ok
 *       name: WM_COMMAND, WM_SETFOCUS or WM_CLOSE, else a registered message;
 *       lparam "zero": the address of a 16-bit 0 held here while the message is handled
 *   foreground                      -> ok <window>   (0 while no Win32 window has it)
 *   setforeground <window>          -> ok
 * Anything else answers "error". The helper ends when its input ends.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define LINE_MAX_BYTES 4096

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Decodes in place; "-" stands for the empty text. Returns 0 for a malformed field. */
static int fromHex(char *text)
{
    size_t length = strlen(text);
    size_t i;
    if (strcmp(text, "-") == 0) {
        text[0] = '\0';
        return 1;
    }
    if (length % 2 != 0)
        return 0;
    for (i = 0; i < length / 2; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        text[i] = (char)(high * 16 + low);
    }
    text[length / 2] = '\0';
    return 1;
}

static void printHex(const char *text)
{
    if (!*text)
        fputc('-', stdout);
    for (; *text; ++text)
        fprintf(stdout, "%02x", (unsigned char)*text);
}

/* The program's texts are UTF-8; the window functions take the ANSI code page, as the client's
 * own callers do, so a character outside that page arrives as the page makes it. */
static char *convert(const char *text, UINT from, UINT to)
{
    int wide = MultiByteToWideChar(from, 0, text, -1, NULL, 0);
    WCHAR *buffer;
    char *result;
    int narrow;
    if (wide <= 0)
        return _strdup("");
    buffer = (WCHAR *)calloc((size_t)wide, sizeof(WCHAR));
    MultiByteToWideChar(from, 0, text, -1, buffer, wide);
    narrow = WideCharToMultiByte(to, 0, buffer, -1, NULL, 0, NULL, NULL);
    result = (char *)calloc((size_t)(narrow > 0 ? narrow : 1), 1);
    if (narrow > 0)
        WideCharToMultiByte(to, 0, buffer, -1, result, narrow, NULL, NULL);
    free(buffer);
    return result;
}

static HWND windowFrom(const char *field)
{
    return (HWND)(ULONG_PTR)strtoul(field, NULL, 10);
}

static unsigned long windowNumber(HWND window)
{
    return (unsigned long)(ULONG_PTR)window;
}

static UINT messageNamed(const char *name)
{
    if (strcmp(name, "WM_COMMAND") == 0)
        return WM_COMMAND;
    if (strcmp(name, "WM_SETFOCUS") == 0)
        return WM_SETFOCUS;
    if (strcmp(name, "WM_CLOSE") == 0)
        return WM_CLOSE;
    return RegisterWindowMessageA(name);
}

static int deliver(char **fields, int count, int send)
{
    static short zero = 0;
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    if (count != 5 || !fromHex(fields[2]))
        return 0;
    window = windowFrom(fields[1]);
    message = messageNamed(fields[2]);
    wParam = (WPARAM)_strtoi64(fields[3], NULL, 10);
    zero = 0;
    lParam =
        strcmp(fields[4], "zero") == 0 ? (LPARAM)&zero : (LPARAM)_strtoi64(fields[4], NULL, 10);
    if (send)
        SendMessageA(window, message, wParam, lParam);
    else
        PostMessageA(window, message, wParam, lParam);
    fputs("ok\n", stdout);
    return 1;
}

static int answer(char **fields, int count)
{
    const char *command = fields[0];
    if (strcmp(command, "find") == 0 && (count == 2 || count == 3)) {
        char *className = fields[1];
        char *caption = count == 3 ? fields[2] : NULL;
        char *ansiClass;
        char *ansiCaption = NULL;
        HWND window;
        if (!fromHex(className) || (caption && !fromHex(caption)))
            return 0;
        ansiClass = convert(className, CP_UTF8, CP_ACP);
        if (caption)
            ansiCaption = convert(caption, CP_UTF8, CP_ACP);
        window = FindWindowA(ansiClass, ansiCaption);
        free(ansiClass);
        free(ansiCaption);
        fprintf(stdout, "ok %lu\n", windowNumber(window));
        return 1;
    }
    if (strcmp(command, "gettext") == 0 && count == 2) {
        HWND window = windowFrom(fields[1]);
        int length = GetWindowTextLengthA(window);
        char *text = (char *)calloc((size_t)length + 1, 1);
        char *utf8;
        if (length > 0)
            GetWindowTextA(window, text, length + 1);
        utf8 = convert(text, CP_ACP, CP_UTF8);
        fputs("ok ", stdout);
        printHex(utf8);
        fputc('\n', stdout);
        free(text);
        free(utf8);
        return 1;
    }
    if (strcmp(command, "settext") == 0 && count == 3) {
        char *ansi;
        if (!fromHex(fields[2]))
            return 0;
        ansi = convert(fields[2], CP_UTF8, CP_ACP);
        SetWindowTextA(windowFrom(fields[1]), ansi);
        free(ansi);
        fputs("ok\n", stdout);
        return 1;
    }
    if (strcmp(command, "register") == 0 && count == 2) {
        if (!fromHex(fields[1]))
            return 0;
        fprintf(stdout, "ok %u\n", RegisterWindowMessageA(fields[1]));
        return 1;
    }
    if (strcmp(command, "post") == 0)
        return deliver(fields, count, 0);
    if (strcmp(command, "send") == 0)
        return deliver(fields, count, 1);
    if (strcmp(command, "foreground") == 0 && count == 1) {
        HWND window = GetForegroundWindow();
        /* Wine hands the foreground to its desktop window while a native window has it. */
        if (window == GetDesktopWindow())
            window = NULL;
        fprintf(stdout, "ok %lu\n", windowNumber(window));
        return 1;
    }
    if (strcmp(command, "setforeground") == 0 && count == 2) {
        SetForegroundWindow(windowFrom(fields[1]));
        fputs("ok\n", stdout);
        return 1;
    }
    return 0;
}

int main(void)
{
    static char line[LINE_MAX_BYTES];
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    /* Announces that Wine is up, so the program knows when answers can be expected quickly. */
    fputs("ready\n", stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
        char *fields[8];
        int count = 0;
        char *token = strtok(line, " \r\n");
        while (token && count < 8) {
            fields[count++] = token;
            token = strtok(NULL, " \r\n");
        }
        if (count == 0 || !answer(fields, count))
            fputs("error\n", stdout);
        fflush(stdout);
    }
    return 0;
}
