package android.graphics;

import java.nio.Buffer;
import java.nio.ByteBuffer;

/**
 * Desktop stand-in for Android's Bitmap: a width x height picture in one of
 * Android's pixel layouts, rows packed without padding. ARGB_8888 holds the
 * bytes R, G, B, A of each pixel in memory order; RGB_565 one little-endian
 * 16-bit word, red in the top five bits.
 */
public final class Bitmap {
  /** Pixel layouts, with their bytes per pixel. */
  public enum Config {
    ALPHA_8(1),
    RGB_565(2),
    ARGB_4444(2),
    ARGB_8888(4);

    final int bytesPerPixel;

    Config(int bytesPerPixel) {
      this.bytesPerPixel = bytesPerPixel;
    }
  }

  private final int width;
  private final int height;
  private final Config config;
  private final byte[] pixels;

  private Bitmap(int width, int height, Config config) {
    this.width = width;
    this.height = height;
    this.config = config;
    this.pixels = new byte[width * height * config.bytesPerPixel];
  }

  /** A new bitmap of zeroed pixels; sizes must be positive. */
  public static Bitmap createBitmap(int width, int height, Config config) {
    if (width <= 0 || height <= 0) {
      throw new IllegalArgumentException("width and height must be > 0");
    }
    if (config == null) {
      throw new NullPointerException("config");
    }
    return new Bitmap(width, height, config);
  }

  /** Copies getByteCount() bytes from the buffer's position, advancing it. */
  public void copyPixelsFromBuffer(Buffer src) {
    ByteBuffer b = (ByteBuffer) src;
    if (b.remaining() < pixels.length) {
      throw new RuntimeException("Buffer not large enough for pixels");
    }
    b.get(pixels);
  }

  /** Copies the pixels to the buffer's position, advancing it. */
  public void copyPixelsToBuffer(Buffer dst) {
    ByteBuffer b = (ByteBuffer) dst;
    if (b.remaining() < pixels.length) {
      throw new RuntimeException("Buffer not large enough for pixels");
    }
    b.put(pixels);
  }

  public int getWidth() {
    return width;
  }

  public int getHeight() {
    return height;
  }

  public Config getConfig() {
    return config;
  }

  public int getRowBytes() {
    return width * config.bytesPerPixel;
  }

  public int getByteCount() {
    return pixels.length;
  }

  /** The pixel as 0xAARRGGBB; 5-6-5 widens by repeating its top bits. */
  public int getPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
      throw new IllegalArgumentException("x and y must be inside the bitmap");
    }
    int at = (y * width + x) * config.bytesPerPixel;
    switch (config) {
      case ARGB_8888: {
        int r = pixels[at] & 0xFF;
        int g = pixels[at + 1] & 0xFF;
        int b = pixels[at + 2] & 0xFF;
        int a = pixels[at + 3] & 0xFF;
        return (a << 24) | (r << 16) | (g << 8) | b;
      }
      case RGB_565: {
        int v = (pixels[at] & 0xFF) | ((pixels[at + 1] & 0xFF) << 8);
        int r = (v >> 11) & 31;
        int g = (v >> 5) & 63;
        int b = v & 31;
        return 0xFF000000 | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
      }
      case ALPHA_8:
        return (pixels[at] & 0xFF) << 24;
      default:
        throw new UnsupportedOperationException("getPixel for " + config);
    }
  }
}
