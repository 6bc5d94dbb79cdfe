import java.io.DataInputStream;
import java.io.EOFException;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;

/**
 * The frame header of a JPEG file, read before anything is made from the
 * size it declares. The walk follows the decoder's: fill bytes (0xFF)
 * before a marker are skipped, standalone markers have no length, and
 * the first SOFn gives size, precision, components and coding process.
 */
final class FrameHeader {
  /** The decoder's caps: a side, and the pixels of a frame. */
  static final int MAX_SIDE = 16384;
  static final long MAX_PIXELS = 64L * 1024 * 1024;

  final int width;
  final int height;
  final int precision;
  final int components;
  final int process;

  private FrameHeader(int width, int height, int precision, int components, int process) {
    this.width = width;
    this.height = height;
    this.precision = precision;
    this.components = components;
    this.process = process;
  }

  /** Reads the header of path; fails with the frame's name and what is wrong. */
  static FrameHeader read(String path) throws Groupshot.Failure {
    File f = new File(path);
    if (f.isDirectory()) {
      throw new Groupshot.Failure(3, path + " is a directory, not a JPEG file");
    }
    if (!f.exists()) {
      throw new Groupshot.Failure(3, "no such file: " + path);
    }
    if (!f.isFile()) {
      throw new Groupshot.Failure(3, path + " is not a regular file");
    }
    if (!f.canRead()) {
      throw new Groupshot.Failure(3, path + " cannot be read");
    }
    FrameHeader h;
    try (DataInputStream in = new DataInputStream(new FileInputStream(f))) {
      h = parse(in, path);
    } catch (EOFException e) {
      throw new Groupshot.Failure(3, path + " is damaged: it ends before its frame header");
    } catch (IOException e) {
      throw new Groupshot.Failure(3, path + " cannot be read: " + e.getMessage());
    }
    h.check(path);
    return h;
  }

  private static FrameHeader parse(DataInputStream in, String path) throws IOException, Groupshot.Failure {
    if (in.readUnsignedShort() != 0xFFD8) {
      throw new Groupshot.Failure(3, "not a JPEG file: " + path);
    }
    while (true) {
      if (in.readUnsignedByte() != 0xFF) {
        throw new Groupshot.Failure(3, path + " is damaged: bytes where a marker should be");
      }
      int m;
      do {
        m = in.readUnsignedByte();
      } while (m == 0xFF);
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        continue;
      }
      if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) {
        throw new Groupshot.Failure(3, path + " is damaged: no frame header before its image data");
      }
      int len = in.readUnsignedShort();
      if (len < 2) {
        throw new Groupshot.Failure(3, path + " is damaged: a segment of length " + len);
      }
      boolean frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
      if (!frame) {
        in.readFully(new byte[len - 2]);
        continue;
      }
      if (len < 8) {
        throw new Groupshot.Failure(3, path + " is damaged: a frame header of " + len + " bytes");
      }
      int precision = in.readUnsignedByte();
      int h = in.readUnsignedShort();
      int w = in.readUnsignedShort();
      int nc = in.readUnsignedByte();
      if (nc < 1 || len != 8 + 3 * nc) {
        throw new Groupshot.Failure(3, path + " is damaged: its frame header does not match its length");
      }
      in.readFully(new byte[3 * nc]);
      return new FrameHeader(w, h, precision, nc, m - 0xC0);
    }
  }

  private void check(String path) throws Groupshot.Failure {
    if (width < 1 || height < 1) {
      throw new Groupshot.Failure(3, path + " is damaged or unsupported: its frame header declares "
          + width + "x" + height + " pixels");
    }
    String kind = null;
    if (process == 3 || process == 7 || process == 11 || process == 15) {
      kind = "a lossless JPEG";
    } else if ((process >= 5 && process <= 7) || (process >= 13 && process <= 15)) {
      kind = "a hierarchical JPEG";
    } else if (precision != 8) {
      kind = "a " + precision + "-bit JPEG (8-bit samples only)";
    } else if (components == 4) {
      kind = "a CMYK JPEG (colour or grey only)";
    } else if (components != 1 && components != 3) {
      kind = "a JPEG of " + components + " components (colour or grey only)";
    }
    if (kind != null) {
      throw new Groupshot.Failure(3, path + " is an unsupported kind of JPEG: " + kind);
    }
    if (width > MAX_SIDE || height > MAX_SIDE || (long) width * height > MAX_PIXELS) {
      throw new Groupshot.Failure(3, path + " is too large: " + width + "x" + height + " pixels (at most "
          + MAX_SIDE + " a side and " + MAX_PIXELS + " pixels)");
    }
  }
}
