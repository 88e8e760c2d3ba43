#include <posture/ExpressionParser.h>

#include <base/UErrorLog.h>

namespace {

// The blanks at a_nFrom and after.
int CountBlanks(const CString& a_text, int a_nFrom)
{
    int n = 0;
    while (a_nFrom + n < a_text.GetLength() && a_text.GetAt(a_nFrom + n) == ' ')
        ++n;
    return n;
}

bool StartsWith(const CString& a_text, const char* a_pszWord)
{
    const CString word(a_pszWord);
    return a_text.GetLength() >= word.GetLength() && a_text.Left(word.GetLength()) == word;
}

} // namespace

int ExpressionParser::GetBrackets(CString a_text)
{
    int balance = 0;
    for (int i = 0; i < a_text.GetLength(); ++i) {
        if (a_text.GetAt(i) == '(')
            ++balance;
        if (a_text.GetAt(i) == ')')
            --balance;
        if (balance == 0)
            return i;
    }
    ERRORLOGLEVEL0("[ExpressionParser::GetBrackets] ERROR! Bad expression, brackets have been not found='%s'",
                   a_text.c_str());
    return EXP_PARSER_ERROR;
}

int ExpressionParser::GetDoubleQuotes(CString a_text)
{
    for (int i = 0; i < a_text.GetLength(); ++i)
        if (a_text.GetAt(i) == '"' && (i == 0 || a_text.GetAt(i - 1) != '\\'))
            return i;
    ERRORLOGLEVEL0("[ExpressionParser::GetDoubleQuotes] ERROR! Bad expression, double quotes have been not found='%s'",
                   a_text.c_str());
    return EXP_PARSER_ERROR;
}

int ExpressionParser::SubCheckItem(CString a_item, result* a_pState, int a_nFlag)
{
    result& s = *a_pState;
    if (a_nFlag == ITEM_SHOULD_BE_MATCHER)
        s.curRes = CheckItem(a_item);
    if (s.prevRes == EXP_PARSER_UNDEF && s.op == EXP_PARSER_UNDEF) {
        s.prevRes = s.curRes;
        s.curRes = EXP_PARSER_UNDEF;
        return EXP_PARSER_GO_ON;
    }
    const int op = s.op;
    s.op = EXP_PARSER_UNDEF;
    switch (op) {
    case EXP_OP_AND:
        if (s.prevRes == 1 && s.curRes == 1) {
            s.prevRes = 1;
            s.curRes = EXP_PARSER_UNDEF;
            return EXP_PARSER_GO_ON;
        }
        s.prevRes = 0;
        return 0;
    case EXP_OP_OR:
        if (s.prevRes == 1 || s.curRes == 1) {
            s.prevRes = 1;
            return 1;
        }
        s.prevRes = 0;
        s.curRes = EXP_PARSER_UNDEF;
        return EXP_PARSER_GO_ON;
    case EXP_OP_AND_NOT:
        if (s.prevRes != 0 && s.curRes == 0) {
            s.prevRes = 1;
            s.curRes = EXP_PARSER_UNDEF;
            return EXP_PARSER_GO_ON;
        }
        s.prevRes = 0;
        s.curRes = EXP_PARSER_UNDEF;
        return 0;
    case EXP_OP_OR_NOT:
        if (s.prevRes != 0 || s.curRes == 0) {
            s.prevRes = 1;
            return 1;
        }
        s.prevRes = 0;
        s.curRes = EXP_PARSER_UNDEF;
        return EXP_PARSER_GO_ON;
    case EXP_OP_NOT:
        if (s.prevRes == EXP_PARSER_UNDEF) {
            s.prevRes = s.curRes == 0 ? 1 : 0;
            s.curRes = EXP_PARSER_UNDEF;
            return EXP_PARSER_GO_ON;
        }
        ERRORLOGLEVEL0("[ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator NOT without AND/OR");
        return EXP_PARSER_ERROR;
    case EXP_PARSER_UNDEF:
        ERRORLOGLEVEL0("[ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator is midded");
        return EXP_PARSER_ERROR;
    default:
        ERRORLOGLEVEL0("[ExpressionParser::SubCheckItem] ERROR! Bad expression. Unknown operator");
        return EXP_PARSER_ERROR;
    }
}

int ExpressionParser::Parse(CString a_expression)
{
    CString expr(a_expression);
    expr.Trim();
    result state;
    CString buffer;
    int i = 0;
    const int n = expr.GetLength();
    while (i < n) {
        const char c = expr.GetAt(i);
        if (c == '(') {
            const CString rest = expr.Mid(i);
            const int close = GetBrackets(rest);
            if (close == EXP_PARSER_ERROR)
                return EXP_PARSER_ERROR;
            const int value = Parse(rest.Mid(1, close - 1));
            if (value == EXP_PARSER_ERROR)
                return EXP_PARSER_ERROR;
            state.curRes = value;
            const int r = SubCheckItem(buffer, &state, 0);
            if (r != EXP_PARSER_GO_ON)
                return r;
            i += close + 1;
            continue;
        }
        if (c == '"') {
            const CString rest = expr.Mid(i + 1);
            const int q = GetDoubleQuotes(rest);
            if (q < 0)
                return EXP_PARSER_ERROR;
            const int r = SubCheckItem(rest.Left(q), &state, ITEM_SHOULD_BE_MATCHER);
            if (r != EXP_PARSER_GO_ON)
                return r;
            buffer.Empty();
            i += q + 2;
            continue;
        }
        if (c == ' ') {
            if (!buffer.IsEmpty()) {
                const int r = SubCheckItem(buffer, &state, ITEM_SHOULD_BE_MATCHER);
                if (r != EXP_PARSER_GO_ON)
                    return r;
                buffer.Empty();
            }
            ++i;
            continue;
        }
        const char prev = i > 0 ? expr.GetAt(i - 1) : ' ';
        if (prev != '(' && prev != ')' && prev != ' ') {
            buffer += c;
            ++i;
            continue;
        }
        CString upper = expr.Mid(i);
        upper.MakeUpper();
        if (StartsWith(upper, "AND")) {
            const int blanks = CountBlanks(upper, 3);
            if (upper.Find("NOT") == blanks + 3) {
                state.op = EXP_OP_AND_NOT;
                i += blanks + 6;
            } else {
                state.op = EXP_OP_AND;
                i += blanks + 3;
            }
        } else if (StartsWith(upper, "OR")) {
            const int blanks = CountBlanks(upper, 2);
            if (upper.Find("NOT") == blanks + 2) {
                state.op = EXP_OP_OR_NOT;
                i += blanks + 5;
            } else {
                state.op = EXP_OP_OR;
                i += blanks + 2;
            }
        } else if (StartsWith(upper, "NOT")) {
            state.op = EXP_OP_NOT;
            i += 4;
        } else {
            buffer += c;
            ++i;
        }
    }
    if (!buffer.IsEmpty() && SubCheckItem(buffer, &state, ITEM_SHOULD_BE_MATCHER) == EXP_PARSER_ERROR)
        return EXP_PARSER_ERROR;
    return state.prevRes;
}
