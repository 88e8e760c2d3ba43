// ExpressionParser: the boolean expressions of the process check, over items judged by a derived
// class's CheckItem. Left to right without precedence, with early exit: a false AND (AND NOT)
// pair ends the expression (or its bracket group) as false, a true OR (OR NOT) pair as true;
// brackets are the only grouping. Keywords AND, OR, NOT are matched in any case, as prefixes,
// at the start of a token; items are unquoted tokens or double-quoted texts.
// Parse → 1 true, 0 false, -100 bad expression, -1 an expression without items.
#pragma once

#include <base/CString.h>

enum {
    EXP_PARSER_UNDEF = -1,
    EXP_PARSER_GO_ON = 200,
    EXP_PARSER_ERROR = -100,
    ITEM_SHOULD_BE_MATCHER = 1,
};
enum { EXP_OP_AND = 0, EXP_OP_OR = 1, EXP_OP_AND_NOT = 2, EXP_OP_OR_NOT = 3, EXP_OP_NOT = 4 };

struct result {
    int prevRes = EXP_PARSER_UNDEF; // the value of the expression so far
    int curRes = EXP_PARSER_UNDEF;  // the value of the item just read
    int op = EXP_PARSER_UNDEF;      // the pending operator
};

class ExpressionParser {
public:
    // The index of the bracket closing the one at a_text[0], or -100 (logged).
    virtual int GetBrackets(CString a_text);
    // The index of the first double quote not preceded by a backslash (or at 0), or -100 (logged).
    virtual int GetDoubleQuotes(CString a_text);
    // Combines the item (judged first with ITEM_SHOULD_BE_MATCHER) with the state.
    // → 200 go on, 0 final false, 1 final true, -100 bad expression.
    virtual int SubCheckItem(CString a_item, result* a_pState, int a_nFlag);
    virtual int Parse(CString a_expression);
    // 1 the item holds, 0 it does not, -100 it cannot be judged.
    virtual int CheckItem(CString a_item) = 0;

protected:
    ExpressionParser() = default;
    ~ExpressionParser() = default;
};
