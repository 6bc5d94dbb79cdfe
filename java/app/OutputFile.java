import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The -o target: checked before any work (not an input, not something
 * other than a regular file, in a folder that exists), and checked again
 * after the save (a new, complete JPEG that decodes to the frames' size)
 * before the program says it was written.
 */
final class OutputFile {
  private final String name;
  private final Path path;
  /** The file that was there before the save (links followed), or null. */
  private Object oldKey;

  OutputFile(String name) {
    this.name = name;
    this.path = new File(name).toPath();
  }

  /** Refuses a target the save must not replace. */
  void checkBefore(List<String> inputs) throws Groupshot.Failure {
    if (Files.isDirectory(path)) {
      throw new Groupshot.Failure(2, "-o " + name + " is a directory; name a file");
    }
    if (Files.exists(path)) {
      if (!Files.isRegularFile(path)) {
        throw new Groupshot.Failure(2, "-o " + name + " is not a regular file (a device, FIFO or socket);"
            + " it is left alone");
      }
      for (String in : inputs) {
        try {
          if (Files.isSameFile(path, new File(in).toPath())) {
            throw new Groupshot.Failure(2, "-o " + name + " is the input frame " + in
                + "; name another file for the result");
          }
        } catch (IOException e) {
          // an input that cannot be looked at was refused already
        }
      }
      if (!Files.isWritable(path)) {
        throw new Groupshot.Failure(2, "-o " + name + " is read-only; it is left alone");
      }
      oldKey = key();
    } else if (Files.isSymbolicLink(path)) {
      throw new Groupshot.Failure(2, "-o " + name + " is a link to nothing; it is left alone");
    } else {
      Path dir = path.toAbsolutePath().getParent();
      if (dir == null || !Files.isDirectory(dir)) {
        throw new Groupshot.Failure(2, "-o " + name + ": the folder " + dir + " does not exist");
      }
    }
  }

  private Object key() {
    try {
      return Files.readAttributes(path, BasicFileAttributes.class).fileKey();
    } catch (IOException e) {
      return null;
    }
  }

  /** Fails unless a new file is at the target and is a whole JPEG of w x h. */
  void checkAfter(int w, int h) throws Groupshot.Failure {
    if (!Files.isRegularFile(path)) {
      throw new Groupshot.Failure(4, "the result was not written to " + name);
    }
    Object now = key();
    if (oldKey != null && oldKey.equals(now)) {
      throw new Groupshot.Failure(4, "the result was not written to " + name + "; the file there is the old one");
    }
    try (RandomAccessFile f = new RandomAccessFile(path.toFile(), "r")) {
      long n = f.length();
      if (n < 4) {
        throw new Groupshot.Failure(4, "the result written to " + name + " is empty");
      }
      f.seek(n - 2);
      if (f.readUnsignedShort() != 0xFFD9) {
        throw new Groupshot.Failure(4, "the result written to " + name + " is not a complete JPEG");
      }
      BufferedImage img = ImageIO.read(path.toFile());
      if (img == null || img.getWidth() != w || img.getHeight() != h) {
        throw new Groupshot.Failure(4, "the result written to " + name + " does not decode to a " + w + "x" + h
            + " picture");
      }
    } catch (IOException e) {
      throw new Groupshot.Failure(4, "the result written to " + name + " cannot be read back: " + e.getMessage());
    }
  }

  /** The message of a save the native side refused. */
  static String saveFailure(String name, int code) {
    switch (code) {
      case 4104:
        return "the result could not be created next to " + name + " (folder missing or not writable, or the"
            + " file is read-only); nothing was changed";
      case 4105:
        return name + " is one of the input frames; nothing was written";
      case 4106:
        return name + " is not a regular file; it is left alone";
      case 4107:
        return "the result could not be written whole to " + name + " (disk full?); the old file is kept";
      default:
        return "the result could not be saved to " + name + " (code " + code + "); nothing was changed";
    }
  }

}
