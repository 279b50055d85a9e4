/* Runs under wine in the Messenger client's prefix and reaches its windows for the program,
 * which cannot: Wine's windows are Win32 windows first, their X side carries no Win32 class, and
 * Win32 messages never travel as X events. One request a line on standard input, each with its
 * number; one answer a line on standard output carrying that number. Texts travel as
 * hexadecimal UTF-8, "-" for the empty text.
 *
 *   <n> find <class> [<caption>]        -> <n> ok <window>        (0 when there is none)
 *   <n> gettext <window>                -> <n> ok <caption>
 *   <n> settext <window> <caption>      -> <n> ok
 *   <n> register <name>                 -> <n> ok <message>
 *   <n> post|send <window> <name> <wparam> <lparam>  -> <n> ok
 *       name: WM_COMMAND, WM_SETFOCUS or WM_CLOSE, else a registered message;
 *       lparam "zero": the address of a 16-bit 0 held here while the message is handled
 *   <n> foreground                      -> <n> ok <window>   (0 while no Win32 window has it)
 *   <n> setforeground <window>          -> <n> ok
 * A request it does not know answers "<n> error". No line, either way, is longer than
 * LINE_LIMIT bytes before its newline: a longer request, and a request whose answer would be
 * longer, answer "<n> refused long".
 *
 * The first line is "ready"; "ready unwatched" when Wine would not take the helper as one of its
 * own services. As one of them it does not keep Wine running: once no Windows program but Wine's
 * services is left in the prefix, it writes "end idle" and ends, and Wine ends as it would
 * without it. It also ends when its input ends. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define LINE_LIMIT (1 << 20)
#define FIELDS_MAX 8

/* Wine's own information class that makes a process one of its services and hands back an event
 * that Wine sets when only services are left. */
#define PROCESS_WINE_MAKE_PROCESS_SYSTEM 1000

typedef LONG(WINAPI *SetInformationProcess)(HANDLE, ULONG, PVOID, ULONG);

/* Answers come from the reading thread and the end from the watching one: whole lines only. */
static CRITICAL_SECTION output;

static void say(const char *line, size_t length)
{
    EnterCriticalSection(&output);
    fwrite(line, 1, length, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    LeaveCriticalSection(&output);
}

/* The answer being built: the question's number, then what follows. */
typedef struct
{
    char *text;
    size_t length;
    size_t capacity;
    int tooLong;
} Answer;

static void append(Answer *answer, const char *text, size_t length)
{
    if (answer->tooLong || answer->length + length > LINE_LIMIT) {
        answer->tooLong = 1;
        return;
    }
    if (answer->length + length + 1 > answer->capacity) {
        size_t capacity = answer->capacity ? answer->capacity : 64;
        while (capacity < answer->length + length + 1)
            capacity *= 2;
        answer->text = (char *)realloc(answer->text, capacity);
        answer->capacity = capacity;
    }
    memcpy(answer->text + answer->length, text, length);
    answer->length += length;
    answer->text[answer->length] = '\0';
}

static void appendText(Answer *answer, const char *text)
{
    append(answer, text, strlen(text));
}

static void appendNumber(Answer *answer, unsigned long long number)
{
    char digits[32];
    snprintf(digits, sizeof digits, "%llu", number);
    appendText(answer, digits);
}

static void appendHex(Answer *answer, const char *text)
{
    static const char digits[] = "0123456789abcdef";
    char pair[2];
    if (!*text)
        appendText(answer, "-");
    for (; *text && !answer->tooLong; ++text) {
        pair[0] = digits[(unsigned char)*text >> 4];
        pair[1] = digits[(unsigned char)*text & 15];
        append(answer, pair, 2);
    }
}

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
    return 1;
}

/* Adds what follows " ok" to the answer; returns 0 for a request it does not know. */
static int answer(char **fields, int count, Answer *out)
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
        appendText(out, " ");
        appendNumber(out, windowNumber(window));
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
        appendText(out, " ");
        appendHex(out, utf8);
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
        return 1;
    }
    if (strcmp(command, "register") == 0 && count == 2) {
        if (!fromHex(fields[1]))
            return 0;
        appendText(out, " ");
        appendNumber(out, RegisterWindowMessageA(fields[1]));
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
        appendText(out, " ");
        appendNumber(out, windowNumber(window));
        return 1;
    }
    if (strcmp(command, "setforeground") == 0 && count == 2) {
        SetForegroundWindow(windowFrom(fields[1]));
        return 1;
    }
    return 0;
}

/* One request: its number, a blank, the request. A line that was cut at the limit is only
 * refused; one without a number is not answered at all. */
static void handle(char *line, int cut)
{
    char *fields[FIELDS_MAX];
    int count = 0;
    char *rest;
    char *token;
    const char *number = line;
    size_t digits = strspn(line, "0123456789");
    Answer out = {NULL, 0, 0, 0};
    if (digits == 0 || digits > 20 || (line[digits] != ' ' && line[digits] != '\0'))
        return;
    append(&out, number, digits);
    if (cut) {
        appendText(&out, " refused long");
        say(out.text, out.length);
        free(out.text);
        return;
    }
    rest = line + digits;
    token = strtok(rest, " \r");
    while (token && count < FIELDS_MAX) {
        fields[count++] = token;
        token = strtok(NULL, " \r");
    }
    {
        size_t numbered = out.length;
        appendText(&out, " ok");
        if (count == 0 || !answer(fields, count, &out)) {
            out.length = numbered;
            out.tooLong = 0;
            appendText(&out, " error");
        } else if (out.tooLong) {
            out.length = numbered;
            out.tooLong = 0;
            appendText(&out, " refused long");
        }
    }
    say(out.text, out.length);
    free(out.text);
}

/* Reads requests of any length; past the limit the rest of the line is read and dropped. */
static void serve(void)
{
    char *line = (char *)malloc(LINE_LIMIT + 2);
    char chunk[4096];
    size_t length = 0;
    int cut = 0;
    while (fgets(chunk, sizeof chunk, stdin)) {
        size_t piece = strlen(chunk);
        int ends = piece > 0 && chunk[piece - 1] == '\n';
        if (ends)
            chunk[--piece] = '\0';
        if (!cut && length + piece <= LINE_LIMIT) {
            memcpy(line + length, chunk, piece);
            length += piece;
        } else {
            cut = 1;
        }
        if (ends) {
            line[length] = '\0';
            handle(line, cut);
            length = 0;
            cut = 0;
        }
    }
    free(line);
}

static DWORD WINAPI watch(LPVOID event)
{
    WaitForSingleObject((HANDLE)event, INFINITE);
    say("end idle", 8);
    ExitProcess(0);
    return 0;
}

/* Joins Wine's services; the event Wine sets once only services are left, or NULL. */
static HANDLE becomeService(void)
{
    HANDLE event = NULL;
    SetInformationProcess set = (SetInformationProcess)(void (*)(void))GetProcAddress(
        GetModuleHandleA("ntdll.dll"), "NtSetInformationProcess");
    if (!set ||
        set(GetCurrentProcess(), PROCESS_WINE_MAKE_PROCESS_SYSTEM, &event, sizeof event) != 0)
        return NULL;
    return event;
}

int main(void)
{
    HANDLE idle;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    InitializeCriticalSection(&output);
    idle = becomeService();
    /* Announces that Wine is up, so the program knows when answers can be expected quickly. */
    if (idle) {
        say("ready", 5);
        CreateThread(NULL, 0, watch, idle, 0, NULL);
    } else {
        say("ready unwatched", 15);
    }
    serve();
    return 0;
}
