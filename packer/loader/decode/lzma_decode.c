#include "loader/decode/lzma_decode.h"

#include "loader/decode/match_copy.h"

/* An LZMA stream is one run of a binary range coder. Each bit is decoded against an adaptive
   probability (11 bits, moved a 32nd of the way towards the bit seen) chosen by what came
   before: the state (the kinds of the last few symbols), the output position's low pb bits,
   and for literals the previous byte's high lc bits and the position's low lp bits. A symbol is
   a literal, a match (a length and a new distance), a short repeat (one byte at the last
   distance) or a repeat of one of the last four distances with a length. */

#define PROB_BITS 11
#define PROB_INIT (1u << (PROB_BITS - 1))
#define PROB_MOVE_BITS 5
#define RANGE_TOP (1u << 24)

#define STATES 12
#define STATES_AFTER_LITERAL 7 /* states below this follow a literal */
#define POS_BITS_MAX 4
#define LITERAL_CODER_SIZE 0x300
#define MATCH_LEN_MIN 2
#define LEN_LOW_BITS 3
#define LEN_HIGH_BITS 8
#define LEN_LOW_SYMBOLS (1u << LEN_LOW_BITS)
#define DIST_STATES 4 /* match lengths 2, 3, 4 and longer pick their own slot tree */
#define DIST_SLOT_BITS 6
#define DIST_MODEL_END 14  /* slots from here code the middle bits directly */
#define FULL_DISTANCES 128 /* distances below this code all their bits in trees */
#define ALIGN_BITS 4

/* A length coder: two choice bits, a low and a middle tree for each position state, and a high
   tree. */
#define LEN_CHOICE2 1
#define LEN_LOW 2
#define LEN_MID (LEN_LOW + (LEN_LOW_SYMBOLS << POS_BITS_MAX))
#define LEN_HIGH (LEN_MID + (LEN_LOW_SYMBOLS << POS_BITS_MAX))
#define LEN_CODER_SIZE (LEN_HIGH + (1u << LEN_HIGH_BITS))

/* Where each group of probabilities starts in probs; the literal coders come last, as many
   as lc and lp ask for. */
#define IS_MATCH 0
#define IS_REP (IS_MATCH + (STATES << POS_BITS_MAX))
#define IS_REP_G0 (IS_REP + STATES)
#define IS_REP_G1 (IS_REP_G0 + STATES)
#define IS_REP_G2 (IS_REP_G1 + STATES)
#define IS_REP0_LONG (IS_REP_G2 + STATES)
#define DIST_SLOT (IS_REP0_LONG + (STATES << POS_BITS_MAX))
#define DIST_SPECIAL (DIST_SLOT + (DIST_STATES << DIST_SLOT_BITS))
#define DIST_ALIGN (DIST_SPECIAL + FULL_DISTANCES - DIST_MODEL_END)
#define MATCH_LEN (DIST_ALIGN + (1u << ALIGN_BITS))
#define REP_LEN (MATCH_LEN + LEN_CODER_SIZE)
#define LITERAL (REP_LEN + LEN_CODER_SIZE)

_Static_assert(LZMA_DECODE_PROBS_COUNT(0, 0) == LITERAL + LITERAL_CODER_SIZE, "the header counts the tables");

/* Where speed counts the bit decoder is inlined into every caller, so the coder's state stays
   in registers, and the trees' loops are unrolled; a build for size inlines it only into the
   loops of the trees and literals, where most bits are decoded, and keeps one copy for the
   single bits that choose a symbol's kind (a copy in each of their twenty-odd places would cost
   some 1.5 KiB), and one copy of the reverse tree, which the compiler would otherwise copy into
   both its callers. */
#ifdef __OPTIMIZE_SIZE__
#define LZMA_HOT
#define LZMA_ONE_COPY __attribute__((noinline))
#define LZMA_UNROLLED
#else
#define LZMA_HOT __attribute__((always_inline))
#define LZMA_ONE_COPY inline LZMA_HOT
#define LZMA_UNROLLED _Pragma("GCC unroll 8")
#endif
#define LZMA_IN_LOOP __attribute__((always_inline))

struct range_decoder {
    const uint8_t *in;
    const uint8_t *end;
    uint32_t range;
    uint32_t code;
    uint32_t overrun; /* a byte was wanted past the end: it read as 0 */
};

static inline LZMA_IN_LOOP void normalize(struct range_decoder *rc)
{
    if (rc->range < RANGE_TOP) {
        rc->range <<= 8;
        rc->code <<= 8;
        if (rc->in < rc->end)
            rc->code |= *rc->in++;
        else
            rc->overrun = 1;
    }
}

static inline LZMA_IN_LOOP uint32_t decode_bit_in_loop(struct range_decoder *rc, lzma_decode_prob *prob)
{
    const uint32_t bound = (rc->range >> PROB_BITS) * *prob;
    uint32_t bit;
    if (rc->code < bound) {
        rc->range = bound;
        *prob += ((1u << PROB_BITS) - *prob) >> PROB_MOVE_BITS;
        bit = 0;
    } else {
        rc->range -= bound;
        rc->code -= bound;
        *prob -= *prob >> PROB_MOVE_BITS;
        bit = 1;
    }
    normalize(rc);
    return bit;
}

/* A bit that chooses a symbol's kind. */
static LZMA_ONE_COPY uint32_t decode_bit(struct range_decoder *rc, lzma_decode_prob *prob)
{
    return decode_bit_in_loop(rc, prob);
}

/* A tree of bits, most significant first: each bit's probability sits at the index the bits
   so far make, with a leading 1. */
static inline LZMA_HOT uint32_t decode_tree(struct range_decoder *rc, lzma_decode_prob *probs, uint32_t bits)
{
    uint32_t node = 1;
    LZMA_UNROLLED
    do
        node = node * 2 + decode_bit_in_loop(rc, probs + node);
    while (node < (1u << bits));
    return node - (1u << bits);
}

/* The same tree, its bits least significant first. */
static LZMA_ONE_COPY uint32_t decode_reverse_tree(struct range_decoder *rc, lzma_decode_prob *probs, uint32_t bits)
{
    uint32_t node = 1;
    uint32_t value = 0;
    uint32_t i;
    for (i = 0; i < bits; ++i) {
        const uint32_t bit = decode_bit_in_loop(rc, probs + node);
        node = node * 2 + bit;
        value |= bit << i;
    }
    return value;
}

/* Bits of even chance, most significant first. */
static inline LZMA_HOT uint32_t decode_direct(struct range_decoder *rc, uint32_t bits)
{
    uint32_t value = 0;
    do {
        uint32_t bit = 0;
        rc->range >>= 1;
        if (rc->code >= rc->range) {
            rc->code -= rc->range;
            bit = 1;
        }
        value = value * 2 + bit;
        normalize(rc);
    } while (--bits);
    return value;
}

/* A length: 2-9 and 10-17 from trees of the position state, 18-273 from one tree for all. */
static inline LZMA_HOT uint32_t decode_len(struct range_decoder *rc, lzma_decode_prob *coder, uint32_t pos_state)
{
    lzma_decode_prob *tree = coder + LEN_LOW + pos_state * LEN_LOW_SYMBOLS;
    uint32_t base = 0;
    uint32_t bits = LEN_LOW_BITS;
    if (decode_bit(rc, coder)) {
        tree += LEN_MID - LEN_LOW;
        base = LEN_LOW_SYMBOLS;
        if (decode_bit(rc, coder + LEN_CHOICE2)) {
            tree = coder + LEN_HIGH;
            base = 2 * LEN_LOW_SYMBOLS;
            bits = LEN_HIGH_BITS;
        }
    }
    return MATCH_LEN_MIN + base + decode_tree(rc, tree, bits);
}

/* A distance less one. Its slot gives the top two bits and the bit count; short distances
   take the rest from trees of their slot, long ones take all but the low four directly. */
static inline LZMA_HOT uint32_t decode_distance(struct range_decoder *rc, lzma_decode_prob *probs, uint32_t len)
{
    const uint32_t dist_state = len < MATCH_LEN_MIN + DIST_STATES - 1 ? len - MATCH_LEN_MIN : DIST_STATES - 1;
    const uint32_t slot = decode_tree(rc, probs + DIST_SLOT + (dist_state << DIST_SLOT_BITS), DIST_SLOT_BITS);
    uint32_t bits;
    uint32_t dist;
    if (slot < 4)
        return slot;
    bits = (slot >> 1) - 1;
    dist = (2 | (slot & 1)) << bits;
    if (slot < DIST_MODEL_END)
        return dist + decode_reverse_tree(rc, probs + DIST_SPECIAL + dist - slot - 1, bits);
    dist += decode_direct(rc, bits - ALIGN_BITS) << ALIGN_BITS;
    return dist + decode_reverse_tree(rc, probs + DIST_ALIGN, ALIGN_BITS);
}

/* A literal: a tree of 8 bits in the first 0x100 probabilities of its coder. After a match
   each bit is coded, while the bits agree, in one of two further trees as the bit of the byte
   at the last distance says; from the first bit that differs on, in the first tree. */
static inline LZMA_HOT uint32_t decode_literal(struct range_decoder *rc, lzma_decode_prob *coder, uint32_t match_byte,
                                               int matched)
{
    uint32_t symbol = 1;
    do {
        uint32_t index = symbol;
        uint32_t match_bit = 0;
        uint32_t bit;
        if (matched) {
            match_bit = (match_byte >> 7) & 1;
            match_byte <<= 1;
            index += 0x100 + (match_bit << 8);
        }
        bit = decode_bit_in_loop(rc, coder + index);
        symbol = symbol * 2 + bit;
        matched = matched && bit == match_bit;
    } while (symbol < 0x100);
    return symbol & 0xff;
}

/* What a match, a short repeat or a repeat leaves behind: the state and the last four
   distances, less one each, the latest first. */
struct match_history {
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
};

/* The distance of a repeat becomes the latest; those after it move up. */
static inline LZMA_HOT void decode_rep_distance(struct range_decoder *rc, lzma_decode_prob *probs,
                                                struct match_history *history)
{
    uint32_t dist;
    if (!decode_bit(rc, probs + IS_REP_G1 + history->state)) {
        dist = history->rep1;
    } else {
        if (!decode_bit(rc, probs + IS_REP_G2 + history->state)) {
            dist = history->rep2;
        } else {
            dist = history->rep3;
            history->rep3 = history->rep2;
        }
        history->rep2 = history->rep1;
    }
    history->rep1 = history->rep0;
    history->rep0 = dist;
}

/* Whatever follows a literal's 0 bit: a match, a short repeat or a repeat. Returns its length;
   the history then holds its distance. */
static inline LZMA_HOT uint32_t decode_match(struct range_decoder *rc, lzma_decode_prob *probs,
                                             struct match_history *history, uint32_t pos_state)
{
    const uint32_t after_literal = history->state < STATES_AFTER_LITERAL;
    uint32_t len;
    if (!decode_bit(rc, probs + IS_REP + history->state)) {
        history->rep3 = history->rep2;
        history->rep2 = history->rep1;
        history->rep1 = history->rep0;
        len = decode_len(rc, probs + MATCH_LEN, pos_state);
        history->rep0 = decode_distance(rc, probs, len);
        history->state = after_literal ? 7 : 10;
        return len;
    }
    if (!decode_bit(rc, probs + IS_REP_G0 + history->state)) {
        if (!decode_bit(rc, probs + IS_REP0_LONG + (history->state << POS_BITS_MAX) + pos_state)) {
            history->state = after_literal ? 9 : 11;
            return 1;
        }
    } else {
        decode_rep_distance(rc, probs, history);
    }
    history->state = after_literal ? 8 : 11;
    return decode_len(rc, probs + REP_LEN, pos_state);
}

/* The literal context bits and the masks of the literal and match position bits. */
struct properties {
    uint32_t lc, lp, lp_mask, pb_mask;
};

/* Reads the properties byte; 0 when a setting is out of its bounds or lc + lp too large. */
static int read_properties(uint32_t byte, struct properties *properties)
{
    if (byte >= LZMA_PROPERTIES_LIMIT)
        return 0;
    properties->lc = LZMA_PROPERTIES_LC(byte);
    properties->lp = LZMA_PROPERTIES_LP(byte);
    properties->lp_mask = (1u << properties->lp) - 1;
    properties->pb_mask = (1u << LZMA_PROPERTIES_PB(byte)) - 1;
    return properties->lc + properties->lp <= LZMA_LCLP_MOST;
}

int lzma_decode(const uint8_t *src, uint32_t src_size, uint8_t *dst, uint32_t dst_size, lzma_decode_prob *probs)
{
    struct range_decoder rc;
    struct properties properties;
    struct match_history history = {0, 0, 0, 0, 0};
    uint32_t count, i;
    uint32_t out = 0;

    if (src_size < 6)
        return LZMA_DECODE_INPUT_OVERRUN;
    if (!read_properties(src[0], &properties))
        return LZMA_DECODE_BAD_PROPERTIES;
    /* The encoder's first byte is always 0. */
    if (src[1] != 0)
        return LZMA_DECODE_BAD_RANGE_START;

    count = LZMA_DECODE_PROBS_COUNT(properties.lc, properties.lp);
    for (i = 0; i < count; ++i)
        probs[i] = PROB_INIT;
    rc.in = src + 6;
    rc.end = src + src_size;
    rc.range = 0xffffffffu;
    rc.code = (uint32_t)src[2] << 24 | (uint32_t)src[3] << 16 | (uint32_t)src[4] << 8 | src[5];
    rc.overrun = 0;

    while (out < dst_size) {
        const uint32_t pos_state = out & properties.pb_mask;
        uint32_t len;
        if (rc.overrun)
            return LZMA_DECODE_INPUT_OVERRUN;
        if (!decode_bit(&rc, probs + IS_MATCH + (history.state << POS_BITS_MAX) + pos_state)) {
            const uint32_t previous = out ? dst[out - 1] : 0;
            const uint32_t context = (((out & properties.lp_mask) << 8) | previous) >> (8 - properties.lc);
            const int matched = history.state >= STATES_AFTER_LITERAL;
            dst[out] = (uint8_t)decode_literal(&rc, probs + LITERAL + context * LITERAL_CODER_SIZE,
                                               matched ? dst[out - history.rep0 - 1] : 0, matched);
            ++out;
            history.state = history.state < 4 ? 0 : history.state - (history.state < 10 ? 3 : 6);
            continue;
        }
        len = decode_match(&rc, probs, &history, pos_state);
        if (history.rep0 >= out)
            return LZMA_DECODE_LOOKBEHIND_OVERRUN;
        if (len > dst_size - out)
            return LZMA_DECODE_OUTPUT_OVERRUN;
        copy_match(dst + out, history.rep0 + 1, len, dst_size - out - len);
        out += len;
    }

    /* The encoder flushes the coder so that after the last bit, normalised, the decoder has read
       every byte and holds code 0; liblzma's decoder checks the same and leaves what follows
       unread, which here is trailing input. An end marker after the data leaves both. */
    if (rc.overrun)
        return LZMA_DECODE_INPUT_OVERRUN;
    if (rc.code != 0)
        return LZMA_DECODE_BAD_RANGE_END;
    return rc.in == rc.end ? LZMA_DECODE_OK : LZMA_DECODE_INPUT_NOT_CONSUMED;
}
