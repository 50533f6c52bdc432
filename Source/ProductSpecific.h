#pragma once
// Product descriptions: what differs between the games the launcher serves.
// One subclass per product; the registry creates them (createProductSpecific)
// and owns them. They are read-only after construction.
//
// Link URLs live on three hosts that are configuration: the product redirect
// host, the version host and the support host (ProductHosts). Links are
// https; each is translated in the context "Link" + the product code, so a
// translation may replace it per locale.

#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace Corvana {

// The three web hosts of the link tables. Each can be set by an environment
// variable (VESTRANE_PRODUCT_HOST, VESTRANE_VERSION_HOST,
// VESTRANE_SUPPORT_HOST); a value that is not a plain host name (letters,
// digits, '.', '-', an optional ":port") is ignored.
struct ProductHosts {
    QString product;
    QString version;
    QString support;
};
const ProductHosts& productHosts();

class BaseProductSpecific {
public:
    explicit BaseProductSpecific(int productIndex);
    virtual ~BaseProductSpecific();

    virtual QString title() const;
    virtual QString styleSheet() const;
    virtual int productIndex() const;
    // The URL of link `index` (0 system requirements ... 10 support index);
    // empty for an index the product does not have.
    virtual QString linkURL(int index) const;
    // The system-requirements text of `key`; an unknown key comes back as it is.
    virtual QString minSpecText(const QString& key) const;
    // The file name of the install data, lower-cased.
    virtual QString installDataFileName(const QString& locale) const;
    // The product name of the version query.
    virtual QString programCode() const;
    // Removes the game's preference file; false when it could not be removed.
    virtual bool resetGamePreferences();
    virtual bool isBeta() const;
    virtual QString externalResourceFile() const;
    virtual QString productImage() const;
    // Adds the font resources to the application's font database in order;
    // the first one refused stops the walk and gives false. Needs a
    // QGuiApplication.
    virtual bool registerFonts();
    // The family name of font resource `resource` as registerFonts added it
    // to the font database; empty when it was not added.
    QString registeredFontFamily(const std::string& resource) const;

    BaseProductSpecific(const BaseProductSpecific&) = delete;
    BaseProductSpecific& operator=(const BaseProductSpecific&) = delete;

protected:
    // Adds `path` (such as "/ag") to the resource search paths, so that
    // ":ag.png" finds the product's files.
    static void addResourceSearchPath(const QString& path);

    QString m_title;
    std::vector<std::string> m_fontResources;
    // Filled by registerFonts: the resource and the first family name the
    // font database found in it.
    std::vector<std::pair<std::string, QString>> m_registeredFamilies;
    QString m_styleSheet;
    int m_productIndex;
};

// The link and system-requirements tables of one product.
class TableProductSpecific : public BaseProductSpecific {
public:
    struct Texts {
        const char* code;            // "VMX", "AG", "Emh": the translation contexts' suffix
        const char* videoName;       // "vmx-video", "ag-video", "Emh-video"
        bool hasNewsLinks;           // links 1 (patch notes) and 2 (news)
        const char* programCode;     // "jvmx", "jag", "jemh"
        const char* productImage;    // ":vmx.png", ...
        const char* const* minSpec;  // key, text, key, text, ..., null
    };
    QString linkURL(int index) const override;
    QString minSpecText(const QString& key) const override;
    QString programCode() const override;
    QString productImage() const override;

protected:
    TableProductSpecific(int productIndex, const Texts& texts);

private:
    const Texts& m_texts;
};

class ProductSpecific_VMX : public TableProductSpecific {
public:
    ProductSpecific_VMX();
    QString installDataFileName(const QString& locale) const override;
};

class ProductSpecific_AG : public TableProductSpecific {
public:
    ProductSpecific_AG();
    // The current game's code + "_disk_win.blob" or "_web_win.blob".
    QString installDataFileName(const QString& locale) const override;
    // Deletes <documents>/Ashgrave/AGPrefs.txt. True when the file is gone
    // afterwards (also when there was none); false when the documents folder
    // is not known or the delete was refused (logged).
    bool resetGamePreferences() override;

protected:
    explicit ProductSpecific_AG(int productIndex);
};

class ProductSpecific_AG_BETA : public ProductSpecific_AG {
public:
    ProductSpecific_AG_BETA();
    bool isBeta() const override;
};

class ProductSpecific_EMH : public TableProductSpecific {
public:
    ProductSpecific_EMH();
    QString installDataFileName(const QString& locale) const override;
};

} // namespace Corvana
