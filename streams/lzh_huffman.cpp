// Adaptive Huffman trees of the -lh1- and -lh2- methods.  The character
// tree (nodes 0..627) and the position tree (628..883) are kept in order of
// non-increasing frequency; neighbours of equal frequency form a run whose
// head is recorded, so the node to swap with on an update is found in one
// step.  Which bit strings stand for which symbols depends on every detail
// of the update and rebuild, since the encoder runs the same trees.
#include "streams/lzh_record.h"

namespace {

constexpr unsigned FREQ_LIMIT = 0x8000;
constexpr uint16_t FROZEN_FREQ = 0xFFFF;

// Takes a run number from the free-run stack; the stack holds one number
// per node, so it cannot run dry while the trees keep their node counts.
int new_run(LzhDecodeHandler d) {
    if (d->avail >= LZH_DYN_NODES) {
        d->failed = 1;
        return 0;
    }
    return d->stock[d->avail++];
}

void start_c_dyn(LzhDecodeHandler d) {
    const int a = d->n_max;
    d->n1 = a >= 256 + d->maxmatch - 3 + 1 ? 512 : a - 1;
    // Every run number is given a stack slot, so a pathological run count
    // cannot hand out run 0 twice.
    for (int i = 0; i < LZH_DYN_NODES; i++) {
        d->stock[i] = static_cast<int16_t>(i);
        d->block[i] = 0;
    }
    for (int i = 0, j = 2 * a - 2; i < a; i++, j--) {
        d->freq[j] = 1;
        d->child[j] = static_cast<int16_t>(~i);
        d->s_node[i] = static_cast<int16_t>(j);
        d->block[j] = 1;
    }
    d->avail = 2;
    d->edge[1] = static_cast<int16_t>(a - 1);
    for (int i = 2 * a - 2, j = a - 2; j >= 0; i -= 2, j--) {
        unsigned f = d->freq[i] + d->freq[i - 1];
        d->freq[j] = static_cast<uint16_t>(f);
        d->child[j] = static_cast<int16_t>(i);
        d->parent[i] = d->parent[i - 1] = static_cast<int16_t>(j);
        if (d->freq[j] == d->freq[j + 1])
            d->block[j] = d->block[j + 1];
        else
            d->block[j] = static_cast<int16_t>(new_run(d));
        d->edge[d->block[j]] = static_cast<int16_t>(j);
    }
}

void start_p_dyn(LzhDecodeHandler d) {
    d->freq[LZH_ROOT_P] = 1;
    d->child[LZH_ROOT_P] = static_cast<int16_t>(~LZH_POS_BASE);
    d->s_node[LZH_POS_BASE] = LZH_ROOT_P;
    d->block[LZH_ROOT_P] = static_cast<int16_t>(new_run(d));
    d->edge[d->block[LZH_ROOT_P]] = LZH_ROOT_P;
    d->most_p = LZH_ROOT_P;
    d->total_p = 0;
    d->nn = 1 << d->dicbit;
    d->nextcount = 64;
}

// Halves the frequencies of the tree in nodes [first, end) and rebuilds it.
void reconst(LzhDecodeHandler d, int first, int end) {
    int j = first;
    for (int i = first; i < end; i++) {
        int k = d->child[i];
        if (k < 0) {
            d->freq[j] = static_cast<uint16_t>((d->freq[i] + 1) / 2);
            d->child[j] = static_cast<int16_t>(k);
            j++;
        }
        int b = d->block[i];
        if (d->edge[b] == i) d->stock[--d->avail] = static_cast<int16_t>(b);
    }
    j--;
    int i = end - 1;
    int l = end - 2;
    while (i >= first) {
        while (i >= l) {
            d->freq[i] = d->freq[j];
            d->child[i] = d->child[j];
            i--;
            j--;
        }
        unsigned f = d->freq[l] + d->freq[l + 1];
        int k = first;
        while (f < d->freq[k]) k++;
        while (j >= k) {
            d->freq[i] = d->freq[j];
            d->child[i] = d->child[j];
            i--;
            j--;
        }
        d->freq[i] = static_cast<uint16_t>(f);
        d->child[i] = static_cast<int16_t>(l + 1);
        i--;
        l -= 2;
    }
    unsigned prev = 0;
    int b = 0;
    for (i = first; i < end; i++) {
        int c = d->child[i];
        if (c < 0)
            d->s_node[~c] = static_cast<int16_t>(i);
        else
            d->parent[c] = d->parent[c - 1] = static_cast<int16_t>(i);
        unsigned g = d->freq[i];
        if (g == prev) {
            d->block[i] = static_cast<int16_t>(b);
        } else {
            b = new_run(d);
            d->block[i] = static_cast<int16_t>(b);
            d->edge[b] = static_cast<int16_t>(i);
        }
        prev = g;
    }
}

// Counts one more occurrence at node p, first moving it to the head of its
// run so the order stays non-increasing; returns the node's parent.
int swap_inc(LzhDecodeHandler d, int p) {
    int b = d->block[p];
    int q = d->edge[b];
    if (q != p) {
        int r = d->child[p];
        int s = d->child[q];
        d->child[p] = static_cast<int16_t>(s);
        d->child[q] = static_cast<int16_t>(r);
        if (r >= 0)
            d->parent[r] = d->parent[r - 1] = static_cast<int16_t>(q);
        else
            d->s_node[~r] = static_cast<int16_t>(q);
        if (s >= 0)
            d->parent[s] = d->parent[s - 1] = static_cast<int16_t>(p);
        else
            d->s_node[~s] = static_cast<int16_t>(p);
        p = q;
    } else if (b != d->block[p + 1]) {
        // Alone in its run: the run either survives with the new frequency
        // or merges into the run in front.
        if (++d->freq[p] == d->freq[p - 1]) {
            d->stock[--d->avail] = static_cast<int16_t>(b);
            d->block[p] = d->block[p - 1];
        }
        return d->parent[p];
    }
    d->edge[b]++;
    if (++d->freq[p] == d->freq[p - 1]) {
        d->block[p] = d->block[p - 1];
    } else {
        d->block[p] = static_cast<int16_t>(new_run(d));
        d->edge[d->block[p]] = static_cast<int16_t>(p);
    }
    return d->parent[p];
}

void update_c(LzhDecodeHandler d, int c) {
    if (d->freq[LZH_ROOT_C] == FREQ_LIMIT) reconst(d, 0, 2 * d->n_max - 1);
    d->freq[LZH_ROOT_C]++;
    int q = d->s_node[c];
    while (q != LZH_ROOT_C && !d->failed) q = swap_inc(d, q);
}

void update_p(LzhDecodeHandler d, int p) {
    if (d->total_p == FREQ_LIMIT) {
        reconst(d, LZH_ROOT_P, d->most_p + 1);
        d->total_p = d->freq[LZH_ROOT_P];
        d->freq[LZH_ROOT_P] = FROZEN_FREQ;
    }
    int q = d->s_node[p + LZH_POS_BASE];
    while (q != LZH_ROOT_P && !d->failed) q = swap_inc(d, q);
    d->total_p++;
}

// Splits the last position leaf to add position code p with frequency 0.
void make_new_node(LzhDecodeHandler d, int p) {
    int m = d->most_p;
    d->child[m + 1] = d->child[m];
    d->s_node[~d->child[m]] = static_cast<int16_t>(m + 1);
    d->freq[m + 1] = d->freq[m];
    d->block[m + 1] = d->block[m];
    d->child[m + 2] = static_cast<int16_t>(~(p + LZH_POS_BASE));
    d->freq[m + 2] = 0;
    d->child[m] = static_cast<int16_t>(m + 2);
    d->parent[m + 1] = d->parent[m + 2] = static_cast<int16_t>(m);
    if (m == LZH_ROOT_P) {
        // The root is frozen: the position total counts its updates instead.
        d->freq[LZH_ROOT_P] = FROZEN_FREQ;
        d->edge[d->block[m]]++;
    }
    d->block[m + 2] = static_cast<int16_t>(new_run(d));
    d->edge[d->block[m + 2]] = static_cast<int16_t>(m + 2);
    d->s_node[p + LZH_POS_BASE] = static_cast<int16_t>(m + 2);
    d->most_p = m + 2;
    update_p(d, p);
}

// Walks from the node below the root, one look-ahead bit per level; 1
// takes the lower-numbered node of the pair.
int walk(LzhDecodeHandler d, int root) {
    int c = d->child[root];
    unsigned buf = d->bitbuf;
    int cnt = 0;
    while (c > 0) {
        c = d->child[c - ((buf & 0x8000) ? 1 : 0)];
        buf <<= 1;
        if (++cnt == 16) {
            lzh_fillbuf(d, 16);
            buf = d->bitbuf;
            cnt = 0;
        }
    }
    lzh_fillbuf(d, cnt);
    return ~c;
}

}  // namespace

void decode_start_dyn(LzhDecodeHandler d) {
    d->n_max = 286;
    d->maxmatch = 256;
    lzh_init_getbits(d);
    start_c_dyn(d);
    start_p_dyn(d);
}

void decode_start_fix(LzhDecodeHandler d) {
    d->n_max = 314;
    d->maxmatch = 60;
    lzh_init_getbits(d);
    start_c_dyn(d);
    d->np = 1 << (12 - 6);
    lzh_ready_made(d, 0);
    lzh_make_table(d, d->np, d->pt_len, 8, d->pt_table);
}

uint16_t decode_c_dyn(LzhDecodeHandler d) {
    int c = walk(d, LZH_ROOT_C);
    update_c(d, c);
    if (c == d->n1) c += static_cast<int>(lzh_getbits(d, 8));
    return static_cast<uint16_t>(c);
}

void grow_p_dyn(LzhDecodeHandler d) {
    while (d->count > d->nextcount) {
        make_new_node(d, static_cast<int>(d->nextcount / 64));
        d->nextcount += 64;
        if (d->nextcount >= static_cast<unsigned long>(d->nn)) d->nextcount = 0xFFFFFFFFUL;
    }
}

uint16_t decode_p_dyn(LzhDecodeHandler d) {
    grow_p_dyn(d);
    int c = walk(d, LZH_ROOT_P) - LZH_POS_BASE;
    update_p(d, c);
    return static_cast<uint16_t>((c << 6) + lzh_getbits(d, 6));
}
