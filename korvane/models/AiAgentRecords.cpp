/*
 * Turns the account service's assistant settings into value structs, writes preferences back, and
 * keeps provider API keys in guarded memory. A settings body splits into preferences, skills and
 * limits, each with its own reader and its own defaults. A provider's configuration comes
 * separately from an opened vault item, whose key text moves into an AiApiKey shared by copies of
 * that configuration. Text fields of the wrong type throw, while unparseable numbers fall back to
 * defaults.
 */
#include "models/AiAgentRecords.h"

#include "models/JsonFields.h"

#include <cstring>

namespace korvane {

using namespace json_fields;

// ---- providers and access modes

QString aiProviderId(AiProviderType provider)
{
    switch (provider) {
    case AiProviderType::gemini:
        return QStringLiteral("gemini");
    case AiProviderType::openai:
        return QStringLiteral("openai");
    case AiProviderType::ollama:
        return QStringLiteral("ollama");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return QStringLiteral("gemini");
}

QString aiProviderLabel(AiProviderType provider)
{
    switch (provider) {
    case AiProviderType::gemini:
        return QStringLiteral("Gemini");
    case AiProviderType::openai:
        return QStringLiteral("OpenAI");
    case AiProviderType::ollama:
        return QStringLiteral("Ollama");
    }
    return QStringLiteral("Gemini");
}

AiProviderType aiProviderFromId(const std::optional<QString>& id)
{
    // Matching goes through aiProviderId(), so reading and writing share one spelling. It is exact
    // and case-sensitive: "OpenAI" gives gemini, not openai.
    if (id)
        for (AiProviderType provider : kAiProviderTypes)
            if (*id == aiProviderId(provider))
                return provider;
    return AiProviderType::gemini;
}

QString aiProviderDefaultModel(AiProviderType provider)
{
    switch (provider) {
    case AiProviderType::gemini:
        return QStringLiteral("gemini-flash-latest");
    case AiProviderType::openai:
        return QStringLiteral("gpt-4o-mini");
    case AiProviderType::ollama:
        return QStringLiteral("llama3.2");
    }
    return QStringLiteral("gemini-flash-latest");
}

namespace {

// aiAccessModeFromValue() searches this list, so a mode left out of it could be written but would
// read back as askForApproval.
constexpr std::array<AiAccessMode, 3> kAccessModes{AiAccessMode::askForApproval, AiAccessMode::approveForMe,
                                                   AiAccessMode::fullAccess};

} // namespace

QString aiAccessModeValue(AiAccessMode mode)
{
    switch (mode) {
    case AiAccessMode::askForApproval:
        return QStringLiteral("ask_for_approval");
    case AiAccessMode::approveForMe:
        return QStringLiteral("approve_for_me");
    case AiAccessMode::fullAccess:
        return QStringLiteral("full_access");
    }
    return QStringLiteral("ask_for_approval");
}

QString aiAccessModeLabel(AiAccessMode mode)
{
    switch (mode) {
    case AiAccessMode::askForApproval:
        return QStringLiteral("Ask for approval");
    case AiAccessMode::approveForMe:
        return QStringLiteral("Approve for me");
    case AiAccessMode::fullAccess:
        return QStringLiteral("Full access");
    }
    return QStringLiteral("Ask for approval");
}

AiAccessMode aiAccessModeFromValue(const std::optional<QString>& value)
{
    // Unrecognised text, such as "Full_Access", ends as askForApproval and so can't widen what the
    // assistant may do.
    if (value)
        for (AiAccessMode mode : kAccessModes)
            if (*value == aiAccessModeValue(mode))
                return mode;
    return AiAccessMode::askForApproval;
}

// ---- the API key

AiApiKey::AiApiKey(QString& text)
{
    // The conversion makes a second plain copy of the key, so both the caller's text and this
    // array have to be wiped.
    QByteArray utf8 = text.toUtf8();
    secureWipe(text);
    // An empty key leaves _bytes unset, the same state wipe() produces, so readers need only one
    // check for both.
    if (!utf8.isEmpty()) {
        _bytes.emplace(size_t(utf8.size()));
        GuardedBytes::WriteAccess access(*_bytes);
        std::memcpy(access.data(), utf8.constData(), size_t(utf8.size()));
    }
    secureWipe(utf8);
}

QString AiApiKey::reveal() const
{
    if (!_bytes)
        return {};
    GuardedBytes::ReadAccess access(*_bytes);
    // The buffer was filled without a terminating zero, so the length must be passed explicitly.
    return QString::fromUtf8(reinterpret_cast<const char*>(access.data()), qsizetype(access.size()));
}

bool AiApiKey::isBlank() const
{
    if (!_bytes)
        return true;
    // Scans the guarded bytes in place, which avoids making a plain text copy just to test for
    // emptiness.
    GuardedBytes::ReadAccess access(*_bytes);
    for (size_t i = 0; i < access.size(); ++i) {
        const unsigned char c = access.data()[i];
        // Anything but ASCII white space counts, as the trimmed text's emptiness would (a key is ASCII).
        if (!(c == ' ' || (c >= '\t' && c <= '\r')))
            return false;
    }
    return true;
}

void AiApiKey::wipe() noexcept
{
    // Releases the buffer but not this object, so configurations sharing it still hold a non-null
    // secretKey. A null test alone therefore doesn't show that a key is present.
    _bytes.reset();
}

// ---- one provider's configuration

QString AiProviderConfig::apiKey() const
{
    return secretKey ? secretKey->reveal() : QString();
}

bool AiProviderConfig::isUsable() const
{
    // Ollama is judged by its endpoint alone and needs no key. The default from
    // effectiveEndpoint() doesn't count: a blank endpointUrl makes the configuration unusable even
    // though that method still returns an address.
    if (provider == AiProviderType::ollama)
        return !endpointUrl.trimmed().isEmpty();
    return secretKey && !secretKey->isBlank();
}

QString AiProviderConfig::effectiveModel() const
{
    // A model of only spaces counts as none: "  " with openai gives "gpt-4o-mini", while "
    // llama3.2 " gives "llama3.2".
    const QString trimmed = model.trimmed();
    return trimmed.isEmpty() ? aiProviderDefaultModel(provider) : trimmed;
}

QString AiProviderConfig::effectiveEndpoint() const
{
    const QString trimmed = endpointUrl.trimmed();
    return trimmed.isEmpty() ? QString::fromLatin1(kAiOllamaDefaultEndpoint) : trimmed;
}

AiProviderConfig AiProviderConfig::unconfigured(AiProviderType provider)
{
    AiProviderConfig c;
    c.provider = provider;
    return c;
}

AiProviderConfig AiProviderConfig::fromSecretJson(AiProviderType provider, Json& item)
{
    if (!item.is_object())
        throw JsonTypeError(QStringLiteral("The provider settings item is not an object"));
    AiProviderConfig c;
    c.provider = provider;
    // The key's own text is read last, so a malformed endpoint or model fails before it is copied anywhere.
    c.endpointUrl = optionalText(item, "endpoint_url").value_or(QString());
    c.model = optionalText(item, "model").value_or(QString());
    // Rejects a key of the wrong type before the lookup. Null passes this check, then fails
    // is_string() below and leaves secretKey unset.
    checkText(item, "api_key");
    if (const auto stored = item.find("api_key"); stored != item.end() && stored->is_string()) {
        // Taken by reference so that the wipe reaches the string inside `item` rather than a copy.
        // The text must be decoded before that wipe.
        std::string& raw = stored->get_ref<std::string&>();
        QString key = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        secureWipe(raw);
        // The AiApiKey constructor wipes `key`, so no separate wipe is needed here.
        if (!key.isEmpty())
            c.secretKey = std::make_shared<AiApiKey>(key);
    }
    // Set even when the item held no key, so it says nothing about isUsable().
    c.backendConfigured = true;
    return c;
}

AiProviderConfig AiProviderConfig::copyWith(std::optional<bool> backendConfigured_,
                                            std::optional<QString> decryptError_, std::optional<QString> model_) const
{
    AiProviderConfig c = *this;
    // An absent argument keeps the field, while a present but empty one replaces it: passing
    // QString() for decryptError_ clears an earlier error.
    if (backendConfigured_)
        c.backendConfigured = *backendConfigured_;
    if (decryptError_)
        c.decryptError = std::move(*decryptError_);
    if (model_)
        c.model = std::move(*model_);
    return c;
}

// ---- preferences, limits, skills

namespace {

// The text form of the value under `key` parsed as a decimal integer; `fallback` when absent or unparseable.
int decimalOr(const Json& object, const char* key, int fallback)
{
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    // Text that isn't wholly a number, or doesn't fit an int, gives the fallback: "45" gives 45,
    // "45 days" the fallback. There is no range check, so "-5" is accepted as -5.
    bool ok = false;
    const int parsed = textForm(*value).toInt(&ok, 10);
    return ok ? parsed : fallback;
}

} // namespace

AiAgentPreferences AiAgentPreferences::fromJson(const Json* object)
{
    AiAgentPreferences p;
    if (!object || !object->is_object())
        return p;
    p.activeProvider = aiProviderFromId(optionalText(*object, "active_provider"));
    p.defaultModel = optionalText(*object, "default_model").value_or(QString());
    // The second key is consulted only when the first is absent or null. The text isn't checked
    // against the known modes; aiAccessModeFromValue() does that when the mode is interpreted.
    if (std::optional<QString> mode = optionalText(*object, "default_permission_mode"))
        p.defaultPermissionMode = *mode;
    else if (std::optional<QString> access = optionalText(*object, "default_access_mode"))
        p.defaultPermissionMode = *access;
    p.memoryEnabled = isLiteralTrue(*object, "memory_enabled");
    p.historyRetentionDays = decimalOr(*object, "history_retention_days", 30);
    // Anything but an object is ignored, which keeps contextConfig an object for toApiJson() to
    // send.
    if (const Json* context = find(*object, "context_config"); context && context->is_object())
        p.contextConfig = *context;
    return p;
}

bool AiAgentPreferences::contextAllowed(const Json& contextConfig, const char* key)
{
    if (!contextConfig.is_object())
        return true;
    const auto it = contextConfig.find(key);
    // The tests run in this order so that get<bool>() is reached only for a real boolean; on
    // another type it would throw.
    return it == contextConfig.end() || !it->is_boolean() || it->get<bool>();
}

Json AiAgentPreferences::toApiJson() const
{
    Json body = Json::object();
    body["active_provider"] = aiProviderId(activeProvider).toStdString();
    body["default_model"] = defaultModel.toStdString();
    body["default_permission_mode"] = defaultPermissionMode.toStdString();
    // fromJson() accepts the mode under either key, so both carry the same value.
    body["default_access_mode"] = defaultPermissionMode.toStdString();
    body["memory_enabled"] = memoryEnabled;
    body["history_retention_days"] = historyRetentionDays;
    body["context_config"] = contextConfig;
    return body;
}

AiAgentPreferences AiAgentPreferences::copyWith(AiProviderType activeProvider_,
                                                std::optional<QString> defaultModel_) const
{
    AiAgentPreferences p = *this;
    p.activeProvider = activeProvider_;
    if (defaultModel_)
        p.defaultModel = std::move(*defaultModel_);
    return p;
}

AiAgentLimits AiAgentLimits::fromJson(const Json* object)
{
    AiAgentLimits l;
    if (!object || !object->is_object())
        return l;
    // Passing the member's current value as the fallback keeps the default in one place, its
    // initialiser: an unparseable line limit stays 200.
    l.maxTerminalOutputLines = decimalOr(*object, "max_terminal_output_lines", l.maxTerminalOutputLines);
    l.maxRecentCommands = decimalOr(*object, "max_recent_commands", l.maxRecentCommands);
    return l;
}

bool AiAgentSkill::runnable() const
{
    // The type is compared exactly, so "Prompt" doesn't qualify, and a template of only spaces or
    // line breaks counts as blank.
    return enabled && userEnabled && skillType == QLatin1String("prompt") && !promptTemplate.trimmed().isEmpty();
}

AiAgentSkill AiAgentSkill::fromJson(const Json& object)
{
    AiAgentSkill s;
    // Reads the id from its text form, so " 12 " gives 12. Unparseable ids become 0, so several
    // skills may share that id.
    if (const Json* id = find(object, "id"))
        s.id = wholeNumber(textForm(*id).trimmed()).value_or(0);
    // Each fallback is the member's own initialiser: a missing skill_type stays "prompt" and a
    // missing risk_level stays "safe".
    s.name = optionalText(object, "name").value_or(s.name);
    s.slug = optionalText(object, "slug").value_or(s.slug);
    s.description = optionalText(object, "description").value_or(s.description);
    s.skillType = optionalText(object, "skill_type").value_or(s.skillType);
    s.promptTemplate = optionalText(object, "prompt_template").value_or(s.promptTemplate);
    s.permissionLevel = optionalText(object, "permission_level").value_or(s.permissionLevel);
    s.riskLevel = optionalText(object, "risk_level").value_or(s.riskLevel);
    // Checked but not stored. A wrong type here throws, and AiEffectiveSettings::fromJson()
    // doesn't catch it, so one such skill fails the whole body.
    checkText(object, "permission_mode");
    // The lookup is tested before it is dereferenced because the key may be missing, and a missing
    // flag leaves the skill enabled.
    s.enabled = !(find(object, "enabled") && *find(object, "enabled") == Json(false));
    s.userEnabled = !(find(object, "user_enabled") && *find(object, "user_enabled") == Json(false));
    return s;
}

AiEffectiveSettings AiEffectiveSettings::fromJson(const Json& body)
{
    AiEffectiveSettings settings;
    if (!body.is_object())
        return settings;
    // Each section is read on its own, so a body without "limits" still yields its preferences and
    // skills.
    if (const Json* preferences = find(body, "preferences"); preferences && preferences->is_object())
        settings.preferences = AiAgentPreferences::fromJson(preferences);
    // Elements that aren't objects are dropped without an error, so the list can be shorter than
    // the one sent.
    if (const Json* skills = find(body, "skills"); skills && skills->is_array())
        for (const Json& skill : *skills)
            if (skill.is_object())
                settings.skills.append(AiAgentSkill::fromJson(skill));
    if (const Json* limits = find(body, "limits"); limits && limits->is_object())
        settings.limits = AiAgentLimits::fromJson(limits);
    return settings;
}

QList<AiAgentSkill> AiAgentState::runnablePromptSkills() const
{
    QList<AiAgentSkill> runnable;
    // Filters afresh on each call and returns copies, so the result doesn't follow later changes
    // to `skills`.
    for (const AiAgentSkill& skill : skills)
        if (skill.runnable())
            runnable.append(skill);
    return runnable;
}

} // namespace korvane
