#!/usr/bin/env python3
"""Writes the wizard's working folder for the demo: readme.txt, the firmware folders with their
index files, valid firmware images (with both CRCs) for the simulated pelko cards, release notes,
and the network firmware with its index; and, beside it, the configurations of the device lab
(lab.json) and of the simulated network devices (network.json), and the demo's plan (plan.tsv):
every device the demo starts, whether it must be updated and to which version. The demo's
outcome is judged against the plan, not against what the wizard happened to list.

usage: make_demo_folder.py DEVICES_JSON OUT_DIR CONFIG_DIR
"""
import json
import os
import struct
import sys
import zlib

IMAGE_FORMAT = 4
HEADER_SIZE = 56
TRAILER_SIZE = 4


def number(text):
    return int(text, 0) if isinstance(text, str) else int(text)


def nibbles(number):
    """12 -> 0x12: the decimal digits of a version field, one per nibble."""
    return int(str(number), 16)


def version_word(major, minor, build):
    """The image header's version word: each field's decimal digits one per nibble, as the
    cards pack their version."""
    return (nibbles(major) << 24) | (nibbles(minor) << 16) | nibbles(build)


def firmware_image(ean_hi, ean_lo, version, data):
    """A pelko firmware image: 56-byte header, data, 4 trailing bytes; little-endian fields."""
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PFIMAGE\x00"
    struct.pack_into("<IHH", header, 8, len(data), IMAGE_FORMAT, 0)
    struct.pack_into("<III", header, 16, ean_hi, ean_lo, version_word(*version))
    struct.pack_into("<I", header, 48, zlib.crc32(data) & 0xFFFFFFFF)
    struct.pack_into("<I", header, 52, zlib.crc32(bytes(header[0:52])) & 0xFFFFFFFF)
    return bytes(header) + data + b"\x00\x00\x00\x00"


def filler(seed, size):
    """Deterministic bytes that look like firmware."""
    out = bytearray(size)
    state = seed & 0xFFFFFFFF or 1
    for i in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state & 0xFF
    return bytes(out)


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as f:
        f.write(content)


README = """Firmware update of Wendrix interfaces
======================================

1. Close every program that uses the interfaces.
2. Press Next. The wizard lists every attached interface with its
   current firmware and the firmware this package offers.
3. Check the interfaces you want to update (grey rows cannot be
   updated from here) and press Next.
4. Press Start Upgrade and wait until the status reads "Success!".
   Do not unplug a device while it is being programmed.

Right-click a device to view its release notes or to flash its LEDs.
"""


def pelko_folders(cards, out):
    by_folder = {}
    for card in cards:
        if card.get("folder"):
            by_folder.setdefault(card["folder"], []).append(card)
    for folder, served in by_folder.items():
        # The folder-wide version applies only when every image of the folder has it; otherwise
        # each entry carries its own.
        offers = {tuple(card["offer"]) for card in served}
        lines = ["[default]"]
        if len(offers) == 1:
            major, minor, build = offers.pop()
            lines += [f"MajorVersion={major}", f"MinorVersion={minor}", f"BuildNumber={build}"]
        lines += ["", "[index]"]
        lines += [f"F{i}=entry{i}" for i in range(len(served))]
        notes = [f"Release notes: firmware folder '{folder}'", ""]
        for i, card in enumerate(served):
            ean_hi, ean_lo = number(card["ean_hi"]), number(card["ean_lo"])
            data = filler(ean_lo ^ version_word(*card["offer"]), 24 * 1024 + 7 * i)
            write(os.path.join(out, folder, card["image"]),
                  firmware_image(ean_hi, ean_lo, card["offer"], data))
            version = ".".join(str(v) for v in card["offer"])
            lines += ["", f"[entry{i}]", f"EanLo=0x{ean_lo:08x}", f"EanHi=0x{ean_hi:08x}",
                      f"File={card['image']}", f"Version={version}",
                      f"Description={card['description']}", "Date=20261201",
                      f"MajorVersion={card['offer'][0]}", f"MinorVersion={card['offer'][1]}",
                      f"BuildNumber={card['offer'][2]}"]
            notes += [f"{card['description']} {version}", "  - faster bus-off recovery",
                      "  - corrected time stamps above 2^32 microseconds", ""]
        write(os.path.join(out, folder, "pelkoflash.ini"), "\n".join(lines) + "\n")
        write(os.path.join(out, folder, "ReleaseNotes.txt"), "\n".join(notes))


def network_folder(devices, out):
    lines, entries, notes, seen = ["[Index]"], [], ["Release notes: network device firmware", ""], set()
    for device in devices:
        if not device.get("offer") or device["firmware_ean"] in seen:
            continue
        seen.add(device["firmware_ean"])
        ean = int(device["firmware_ean"], 16)  # one decimal digit per nibble
        name = f"fw{len(seen)}"
        lines.append(f"{len(seen)}={name}")
        entries += ["", f"[{name}]", f"EanHi=0x{ean >> 32:x}", f"EanLo=0x{ean & 0xFFFFFFFF:08x}",
                    f"File={device['file']}", f"Version={device['offer']}"]
        # The simulated device takes the version from the text after the magic; a plan may put
        # another version into the image than the index offers ("image_version"), as a wrong
        # release would.
        held = device.get("image_version", device["offer"])
        image = b"QZFW" + held.encode() + b"\n" + filler(ean & 0xFFFFFFFF, 96 * 1024 + 13)
        write(os.path.join(out, "qz_firm", device["file"]), image)
        notes += [f"{device['offer']} ({device['file']})", "  - TC10 wake-up on both ports", ""]
    write(os.path.join(out, "qz_firm", "qz_flash.ini"), "\n".join(lines + entries) + "\n")
    write(os.path.join(out, "qz_firm", "ReleaseNotes.txt"), "\n".join(notes))


def lab_config(cards):
    devices = [{"card": c["card"], "driver": c["driver"], "serial": c["serial"],
                "firmware": ".".join(str(v) for v in c["firmware"]),
                "ean_hi": number(c["ean_hi"]), "ean_lo": number(c["ean_lo"]),
                "card_type": c["card_type"], "channels": c["channels"], "description": c["description"]}
               for c in cards]
    return {"devices": devices, "service": {"state": "running"}}


def network_config(devices):
    """The simulated network devices; "finalize_status" of a plan's device makes it refuse the
    end of an update, "comes_back": false makes it never return from its restart."""
    config = []
    for d in devices:
        device = {"name": d["name"], "serial_number": int(d["serial"].split("-")[-1]),
                  "ean": d["ean"], "firmware_ean": d["firmware_ean"],
                  "firmware_version": d["firmware"], "port": d["port"]}
        for key in ("finalize_status", "comes_back"):
            if key in d:
                device[key] = d[key]
        config.append(device)
    return {"devices": config}


def plan_lines(plan):
    """One line per device: kind, name, serial as the wizard shows it, offered version ("-" when
    nothing is offered, so the device is not to be updated)."""
    lines = ["# kind\tname\tserial\toffered"]
    for card in plan["pelko_cards"]:
        offered = ".".join(str(v) for v in card["offer"]) if card.get("folder") else "-"
        lines.append(f"card\t{card['description']}\t{card['serial']}\t{offered}")
    for device in plan["network_devices"]:
        serial = int(device["serial"].split("-")[-1])
        lines.append(f"network\t{device['name']}\t{serial}\t{device.get('offer') or '-'}")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    out, config_dir = sys.argv[2], sys.argv[3]
    write(os.path.join(config_dir, "lab.json"), json.dumps(lab_config(plan["pelko_cards"]), indent=2))
    write(os.path.join(config_dir, "network.json"), json.dumps(network_config(plan["network_devices"]), indent=2))
    write(os.path.join(config_dir, "plan.tsv"), plan_lines(plan))
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "readme.txt"), README)
    pelko_folders(plan["pelko_cards"], out)
    network_folder(plan["network_devices"], out)
    # The older family's folder is there but serves none of the demo's cards.
    write(os.path.join(out, "sarn", "vombflash.ini"), "[default]\n\n[index]\n")


if __name__ == "__main__":
    main()
