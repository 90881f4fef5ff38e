/* The false-colour JPEG export of an archive's frames in plain C with
 * libjpeg-turbo: the baseline "libjpeg" of the rows JpgProcess<n> of
 * bench/export_bench.cpp.
 *   jpg_export_plain ARCHIVE COLOURS FOLDER
 * Reads the tar archive's members "camera0/0000", "camera0/0001", ... (the
 * stored frame form: width, height, bits and bytes per pixel as 32-bit
 * little-endian numbers, then 2-byte pixels) into one buffer, colours each
 * pixel through the 4096-entry table COLOURS (blue, green, red bytes; values
 * above 4095 take the last entry) and writes FOLDER/export/0000.jpg ... at
 * quality 90, the bytes jpg_export writes. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <jpeglib.h> /* after stdio.h, whose FILE and size_t it uses */

#define MAX_FRAMES 100000

static long octal(const char* p, int n) {
    long v = 0;
    for (int i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
    return v;
}

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Frame k's member: where its bytes start and how many there are. */
static long offsets[MAX_FRAMES];
static long sizes[MAX_FRAMES];

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s ARCHIVE COLOURS FOLDER\n", argv[0]);
        return 2;
    }
    FILE* tar = fopen(argv[1], "rb");
    FILE* colours = fopen(argv[2], "rb");
    unsigned char table[4096 * 3];
    if (!tar || !colours || fread(table, 1, sizeof table, colours) != sizeof table) {
        fprintf(stderr, "jpg_export_plain: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    fclose(colours);

    /* the members' places, from the headers */
    int count = 0;
    char head[512];
    long at = 0;
    while (fread(head, 1, 512, tar) == 512 && head[0] != 0) {
        const long size = octal(head + 124, 12);
        const char* name = strstr(head, "camera0/");
        if (name && (head[156] == '0' || head[156] == 0)) {
            const int k = atoi(name + 8);
            if (k >= 0 && k < MAX_FRAMES) {
                offsets[k] = at + 512;
                sizes[k] = size;
                if (k + 1 > count) count = k + 1;
            }
        }
        at += 512 + (size + 511) / 512 * 512;
        if (fseek(tar, at, SEEK_SET) != 0) break;
    }

    char path[4096];
    snprintf(path, sizeof path, "%s/export", argv[3]);
    if (mkdir(argv[3], 0777) != 0 && errno != EEXIST) return 1;
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return 1;

    unsigned char* stored = NULL;
    unsigned char* bgr = NULL;
    long room = 0;
    for (int k = 0; k < count; ++k) {
        if (sizes[k] < 16) return 1;
        if (sizes[k] > room) {
            stored = realloc(stored, (size_t)sizes[k]);
            room = sizes[k];
        }
        if (fseek(tar, offsets[k], SEEK_SET) != 0 || fread(stored, 1, (size_t)sizes[k], tar) != (size_t)sizes[k])
            return 1;
        const uint32_t w = le32(stored), h = le32(stored + 4);
        if ((long)w * h * 2 + 16 > sizes[k]) return 1;
        bgr = realloc(bgr, (size_t)w * h * 3);
        const unsigned char* v = stored + 16;
        for (long i = 0; i < (long)w * h; ++i) {
            unsigned p = (unsigned)v[2 * i] | (unsigned)v[2 * i + 1] << 8;
            if (p > 4095) p = 4095;
            memcpy(bgr + 3 * i, table + 3 * p, 3);
        }
        snprintf(path, sizeof path, "%s/export/%04d.jpg", argv[3], k);
        FILE* out = fopen(path, "wb");
        if (!out) return 1;
        struct jpeg_compress_struct cinfo;
        struct jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = w;
        cinfo.image_height = h;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = bgr + (size_t)cinfo.next_scanline * w * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        if (fclose(out) != 0) return 1;
    }
    free(stored);
    free(bgr);
    fclose(tar);
    return count > 0 ? 0 : 1;
}
