/* The device-control interface between the pelko flash programmer and a pelko kernel driver.
 *
 * This header is written for driver authors as well as for the programmer itself. It is plain C
 * (C11 and later, or C++), needs nothing but the fixed-width integer types, and may be included by
 * a kernel module (define PELKO_DRIVER_ABI_KERNEL to take the types from <linux/types.h>).
 *
 * Device nodes
 * ------------
 * Card n (0 to 127) of a driver d is reached through character devices named d<n>.<suffix> in
 * /dev (the programmer reads another folder from PELKO_DEVICE_NAMESPACE):
 *
 *   d<n>.info        information: any number of opens at once
 *   d<n>.exclusive   programming, local drivers "zbusy" and "zbusf"
 *   d<n>.prog        programming, remote driver "zbusyr"
 *
 * The programmer opens every node with open(path, O_RDWR | O_CLOEXEC | O_NOCTTY).
 *
 * A programming node (.exclusive, .prog) is exclusive: while one open file of the card's
 * programming node exists, a further open() of that node must fail with EBUSY and must leave the
 * first open file and any transfer running on it untouched. The node is free again once that file
 * is released (close, or the end of the process that held it). An information node never refuses
 * an open for being in use.
 *
 * Requests
 * --------
 * Each request is one synchronous ioctl(fd, code, buffer). The codes are fixed numbers and are
 * NOT built with the kernel's _IO/_IOR/_IOWR macros: decoded that way they all read as "read"
 * with an argument size of 0, which says nothing. A driver therefore takes the size and direction
 * of each request's buffer from the table below, copies exactly that many bytes in from the
 * argument pointer, and, for requests with output, copies exactly that many bytes back. The
 * buffer is the same size in both directions. An unknown code fails with ENOTTY.
 *
 *   request                        code        size  direction
 *   PELKO_IOCTL_GET_CARD_INFO      0x8000209c   376  out     (input is all zero)
 *   PELKO_IOCTL_GET_CARD_INFO2     0x80002810   128  out     (input is all zero)
 *   PELKO_IOCTL_GET_DEVICE_EAN     0x800028cc   144  in/out
 *   PELKO_IOCTL_PROBE_REMOTE       0x800028a8   128  in      (only the call's result is used)
 *   PELKO_IOCTL_TRPDATA            0x80022404    40  in/out
 *
 * All words are little-endian, at the byte offsets given by the structures below (which are
 * packed by construction: every field sits at a multiple of its size). Bytes not named are zero
 * on input; a driver may leave them as they are on output. The programmer reads only the output
 * fields named here.
 *
 * Success and failure: return 0 when the request was carried out and its output (if any) copied
 * back; the programmer then counts the whole buffer as returned. Return a negative errno value on
 * failure (user space sees -1 and errno); the programmer reports the errno value and does not
 * repeat the request, with one exception: EINTR (also -ERESTARTSYS, which user space sees as
 * EINTR) means "interrupted before anything was done", and the programmer sends the very same
 * request again, up to PELKO_ABI_MAX_INTERRUPTED_TRIES times in all. A driver must therefore not
 * act on a request that it answers with EINTR. Errors the programmer expects:
 *
 *   ENODEV   the card has gone (unplugged, driver unbound); every later request on the open file
 *            fails the same way
 *   EIO      the card did not answer or the transfer to it failed
 *   EFAULT   the buffer could not be copied
 *   ENOTTY   unknown request code
 *
 * A status inside a buffer (the TRPDATA status word, the GET_DEVICE_EAN status word) reports what
 * the card said; the ioctl itself succeeds in that case.
 */
#ifndef PELKO_DRIVER_ABI_H
#define PELKO_DRIVER_ABI_H

#if defined(PELKO_DRIVER_ABI_KERNEL)
#include <linux/stddef.h>
#include <linux/types.h>
typedef __u8 pelko_u8;
typedef __u16 pelko_u16;
typedef __u32 pelko_u32;
#else
#include <stddef.h>  // NOLINT(modernize-deprecated-headers): C programs include this too
#include <stdint.h>  // NOLINT(modernize-deprecated-headers): as above
typedef uint8_t pelko_u8;
typedef uint16_t pelko_u16;
typedef uint32_t pelko_u32;
#endif

#define PELKO_ABI_CARDS_PER_DRIVER 128
#define PELKO_ABI_MAX_INTERRUPTED_TRIES 64

/* ---- PELKO_IOCTL_GET_CARD_INFO: 376 bytes, out ------------------------------------------------
 * Firmware version and serial number of the card. Input all zero. */
#define PELKO_IOCTL_GET_CARD_INFO 0x8000209cU
#define PELKO_GET_CARD_INFO_SIZE 376
struct pelko_card_info {
    pelko_u8 reserved0[84];
    pelko_u32 firmware_major; /* offset 84, out */
    pelko_u32 firmware_minor; /* offset 88, out */
    pelko_u32 firmware_build; /* offset 92, out */
    pelko_u8 reserved1[20];
    pelko_u32 serial_number; /* offset 116, out */
    pelko_u8 reserved2[256];
};

/* ---- PELKO_IOCTL_GET_CARD_INFO2: 128 bytes, out -----------------------------------------------
 * The EAN (product number) the card was built as. Input all zero. */
#define PELKO_IOCTL_GET_CARD_INFO2 0x80002810U
#define PELKO_GET_CARD_INFO2_SIZE 128
struct pelko_card_info2 {
    pelko_u32 ean_lo; /* offset 0, out: low 32 bits of the EAN */
    pelko_u32 ean_hi; /* offset 4, out: high 32 bits */
    pelko_u8 reserved[120];
};

/* ---- PELKO_IOCTL_GET_DEVICE_EAN: 144 bytes, in/out --------------------------------------------
 * The EAN of the device behind the card (a remote device for "zbusyr"). The programmer sends
 * selector 1, item 129, item_size 8. On success the driver writes status 0 and the EAN; status
 * non-zero means the device did not answer, and the EAN fields are then not read. */
#define PELKO_IOCTL_GET_DEVICE_EAN 0x800028ccU
#define PELKO_GET_DEVICE_EAN_SIZE 144
#define PELKO_DEVICE_EAN_SELECTOR 1
#define PELKO_DEVICE_EAN_ITEM 129
#define PELKO_DEVICE_EAN_ITEM_SIZE 8
struct pelko_device_ean {
    pelko_u32 selector;  /* offset 0, in: 1 */
    pelko_u32 item;      /* offset 4, in: 129 */
    pelko_u32 status;    /* offset 8, out: 0 = answered */
    pelko_u32 item_size; /* offset 12, in: 8 */
    pelko_u32 ean_lo;    /* offset 16, out */
    pelko_u32 ean_hi;    /* offset 20, out */
    pelko_u8 reserved[120];
};

/* ---- PELKO_IOCTL_PROBE_REMOTE: 128 bytes, in --------------------------------------------------
 * Asks the remote device whether it is there. Only the ioctl's result is used: 0 when the device
 * answered, an errno value (e.g. EIO) when it did not. */
#define PELKO_IOCTL_PROBE_REMOTE 0x800028a8U
#define PELKO_PROBE_REMOTE_SIZE 128
#define PELKO_PROBE_SELECTOR 1
#define PELKO_PROBE_LENGTH 32
struct pelko_probe_remote {
    pelko_u32 selector; /* offset 0, in: 1 */
    pelko_u32 reserved0;
    pelko_u32 length; /* offset 8, in: 32 */
    pelko_u8 reserved1[116];
};

/* ---- PELKO_IOCTL_TRPDATA: 40 bytes, in/out ----------------------------------------------------
 * The programming channel, on a programming node only. Offset 0 is a status the driver writes
 * back (the programmer sends 0); offset 4 the command; offsets 8 to 39 depend on the command.
 * The ioctl fails only when the request could not be carried to the card; what the card made of
 * it is the status. */
#define PELKO_IOCTL_TRPDATA 0x80022404U
#define PELKO_TRPDATA_SIZE 40
#define PELKO_TRPDATA_PAYLOAD 24 /* data bytes per download request */

/* Commands (word at offset 4). */
#define PELKO_TRP_COMMIT 1             /* in: nothing. out: status 0 = committed */
#define PELKO_TRP_DOWNLOAD_ADDRESSED 2 /* procedure 0 download. out: status 0 = accepted */
#define PELKO_TRP_FINISH 3             /* ends the channel; status not examined */
#define PELKO_TRP_START 4              /* starts programming; see pelko_trp_start */
#define PELKO_TRP_DOWNLOAD_CHUNK 6     /* procedure 1 download; see pelko_trp_chunk */

/* Status words of PELKO_TRP_DOWNLOAD_CHUNK (others: 0 = success, non-zero = refused). */
#define PELKO_TRP_STATUS_OK 0
#define PELKO_TRP_STATUS_BUSY 1
#define PELKO_TRP_STATUS_RESEND 2
#define PELKO_TRP_STATUS_ABORTED 3 /* the card's error code in byte 12 */

/* Status words of PELKO_TRP_START that the programmer explains to the user. */
#define PELKO_TRP_START_PROGRAMMER_OUTDATED 4
#define PELKO_TRP_START_FIRMWARE_TOO_OLD 7

/* The block as the driver sees it first: status, command and the command's fields. */
struct pelko_trpdata {
    pelko_u32 status;  /* offset 0, out */
    pelko_u32 command; /* offset 4, in */
    pelko_u8 fields[32];
};

/* PELKO_TRP_START. The card checks the version triple and the image's EAN, then answers with the
 * flash procedure it wants (0: addressed download, 1: blocks of chunks) and, for procedure 1, the
 * block size in bytes. */
struct pelko_trp_start {
    pelko_u32 status;         /* offset 0, out: 0 = started */
    pelko_u32 command;        /* offset 4, in: 4 */
    pelko_u8 check_major;     /* offset 8, in */
    pelko_u8 check_minor;     /* offset 9, in */
    pelko_u16 check_build;    /* offset 10, in */
    pelko_u32 image_ean_lo;   /* offset 12, in */
    pelko_u32 image_ean_hi;   /* offset 16, in */
    pelko_u8 dry_run;         /* offset 20, in: non-zero = run everything, write no flash */
    pelko_u8 flash_procedure; /* offset 21, in 0, out: 0 or 1 */
    pelko_u16 block_size;     /* offset 22, in 0, out: procedure 1 block size */
    pelko_u8 reserved[16];
};

/* PELKO_TRP_DOWNLOAD_ADDRESSED (procedure 0): `length` (1 to 24) bytes at `address` of the
 * image, in order from address 0. */
struct pelko_trp_addressed {
    pelko_u32 status;                     /* offset 0, out: 0 = accepted */
    pelko_u32 command;                    /* offset 4, in: 2 */
    pelko_u32 address;                    /* offset 8, in */
    pelko_u32 length;                     /* offset 12, in */
    pelko_u8 data[PELKO_TRPDATA_PAYLOAD]; /* offset 16, in, zero-padded */
};

/* PELKO_TRP_DOWNLOAD_CHUNK (procedure 1): the next `length` (1 to 24) bytes of the image; flags
 * 8 marks the last chunk of a block. The programmer sends no chunk twice: any status but OK
 * (BUSY and RESEND included) ends the run with an error. */
#define PELKO_TRP_CHUNK_LAST_OF_BLOCK 8
struct pelko_trp_chunk {
    pelko_u32 status;  /* offset 0, out: PELKO_TRP_STATUS_* */
    pelko_u32 command; /* offset 4, in: 6 */
    pelko_u8 length;   /* offset 8, in */
    pelko_u8 flags;    /* offset 9, in */
    pelko_u16 reserved0;
    pelko_u8 data[PELKO_TRPDATA_PAYLOAD]; /* offset 12, in, zero-padded; out: byte 12 = the
                                             card's error code with status ABORTED */
    pelko_u32 reserved1;
};

/* Layout checks, for the driver's build as well as for ours. */
#if defined(__cplusplus)
#define PELKO_ABI_ASSERT(condition, what) static_assert(condition, what)
#else
#define PELKO_ABI_ASSERT(condition, what) _Static_assert(condition, what)
#endif
PELKO_ABI_ASSERT(sizeof(struct pelko_card_info) == PELKO_GET_CARD_INFO_SIZE, "card info size");
PELKO_ABI_ASSERT(offsetof(struct pelko_card_info, firmware_major) == 84, "firmware major");
PELKO_ABI_ASSERT(offsetof(struct pelko_card_info, firmware_minor) == 88, "firmware minor");
PELKO_ABI_ASSERT(offsetof(struct pelko_card_info, firmware_build) == 92, "firmware build");
PELKO_ABI_ASSERT(offsetof(struct pelko_card_info, serial_number) == 116, "serial number");
PELKO_ABI_ASSERT(sizeof(struct pelko_card_info2) == PELKO_GET_CARD_INFO2_SIZE, "card info2");
PELKO_ABI_ASSERT(sizeof(struct pelko_device_ean) == PELKO_GET_DEVICE_EAN_SIZE, "device EAN");
PELKO_ABI_ASSERT(offsetof(struct pelko_device_ean, ean_lo) == 16, "device EAN low half");
PELKO_ABI_ASSERT(sizeof(struct pelko_probe_remote) == PELKO_PROBE_REMOTE_SIZE, "probe size");
PELKO_ABI_ASSERT(offsetof(struct pelko_probe_remote, length) == 8, "probe length");
PELKO_ABI_ASSERT(sizeof(struct pelko_trpdata) == PELKO_TRPDATA_SIZE, "TRPDATA size");
PELKO_ABI_ASSERT(sizeof(struct pelko_trp_start) == PELKO_TRPDATA_SIZE, "start size");
PELKO_ABI_ASSERT(offsetof(struct pelko_trp_start, flash_procedure) == 21, "flash procedure");
PELKO_ABI_ASSERT(offsetof(struct pelko_trp_start, block_size) == 22, "block size");
PELKO_ABI_ASSERT(sizeof(struct pelko_trp_addressed) == PELKO_TRPDATA_SIZE, "addressed size");
PELKO_ABI_ASSERT(sizeof(struct pelko_trp_chunk) == PELKO_TRPDATA_SIZE, "chunk size");
PELKO_ABI_ASSERT(offsetof(struct pelko_trp_chunk, data) == 12, "chunk data");
#undef PELKO_ABI_ASSERT

#endif /* PELKO_DRIVER_ABI_H */
